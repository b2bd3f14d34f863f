// Orvello's view: the tab strip of the display screens of the chosen page kind
// and the one page on show. Choosing a kind fills the strip with the names of
// that kind's screens in screen-list order; tab i stands for the screen
// numbered kind × 256 + i. Only one page exists at a time: every choice
// destroys the page on show before the next one is made.
#pragma once

#include "formats/display_file.h"
#include "pages/page_factory.h"

#include <QWidget>

#include <array>

class QLabel;
class QTabBar;
class QVBoxLayout;

namespace shell {

inline constexpr int kFirstPageCommand = 601; // 601 … 607: page kinds 0 … 6

// The name of a page kind as the station's user knows it.
QString pageKindName(int kind);

class COrvelloView final : public QWidget {
    Q_OBJECT
public:
    // base gives the table, settings, clock, trend period and set-point hook of
    // every page; screens and factory outlive the view. Positions of a screen
    // that name no loaded channel reach a page as empty slots.
    COrvelloView(const formats::ScreenSet& screens, const PageFactory& factory, PageContext base,
        QWidget* parent = nullptr);
    ~COrvelloView() override;

    // The run's trend period, known once start-up has read it; pages made
    // from then on get it.
    void setTrendPeriod(int tPeriod) { m_base.tPeriod = tPeriod; }

    // Keeps a band of this height free at the bottom of the page area (the
    // journal strip stands there, over the view).
    void setBottomReserve(int pixels);

    // The page command 601 … 607: shows that page kind on its remembered tab.
    void showKind(int command);

    // The command of the kind chosen last, 0 before the first choice.
    int currentCommand() const { return m_command; }
    int rememberedTab(int kind) const;
    QWidget* currentPage() const { return m_page; }
    QTabBar* tabBar() const { return m_tabs; }
    // What the page area says while no page is on show.
    QString hintText() const;

signals:
    void kindShown(int command);

private:
    void onTabChanged(int index);
    void destroyPage();
    void createPage();
    void showHint(const QString& text);

    const formats::ScreenSet& m_screens;
    const PageFactory& m_factory;
    PageContext m_base;
    QTabBar* m_tabs = nullptr;
    QVBoxLayout* m_layout = nullptr;
    QWidget* m_page = nullptr;
    QLabel* m_hint = nullptr;
    int m_command = 0;
    std::array<int, kPageKinds> m_remembered{};
    bool m_filling = false;
};

} // namespace shell

// Arkivo's dialog: choose a day file, export it, watch the progress bar.
#pragma once

#include "tools/common/prompts.h"

#include <QDialog>
#include <QString>

#include <functional>

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QProgressBar;
class QPushButton;

namespace arkivo {

class CExportDlg : public QDialog {
    Q_OBJECT

public:
    // Asks the user for a day file; an empty text when the choice was cancelled.
    using ChooseFile = std::function<QString(QWidget* parent)>;
    static ChooseFile fileDialog();

    explicit CExportDlg(QWidget* parent = nullptr,
                        tools::Prompts prompts = tools::Prompts::messageBoxes(),
                        ChooseFile chooseFile = fileDialog());

    const QString& chosenPath() const { return m_chosen; }
    QLabel* pathLabel() const { return m_path; }
    QProgressBar* progressBar() const { return m_progress; }
    QPushButton* openButton() const { return m_open; }
    QPushButton* exportButton() const { return m_export; }
    QPushButton* okButton() const { return m_ok; }
    QPushButton* aboutButton() const { return m_about; }
    // The table for a spreadsheet instead of the plain text, as CSV or XLSX.
    QCheckBox* tableBox() const { return m_table; }
    QComboBox* tableFormatBox() const { return m_tableFormat; }

    void showAbout();

protected:
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    void open();
    void exportChosen();
    void showPath();

    tools::Prompts m_prompts;
    ChooseFile m_chooseFile;
    QString m_chosen;
    QGroupBox* m_group = nullptr;
    QLabel* m_path = nullptr;
    QProgressBar* m_progress = nullptr;
    QPushButton* m_open = nullptr;
    QPushButton* m_export = nullptr;
    QPushButton* m_ok = nullptr;
    QPushButton* m_about = nullptr;
    QCheckBox* m_table = nullptr;
    QComboBox* m_tableFormat = nullptr;
};

} // namespace arkivo

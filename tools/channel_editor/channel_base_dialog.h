// The channel base dialog "База каналов": the grid over "chanel.bas" with
// "+" (append the default row), "-" (delete the current row after a question)
// and "SAVE" (write the whole grid and close). Closing in any other way
// discards the changes.
#pragma once

#include "tools/channel_editor/channel_grid.h"
#include "tools/common/prompts.h"

#include <QDialog>

#include <string>

class QPushButton;
class QTableWidget;
class QTableWidgetItem;

namespace kanavel {

class CChBase : public QDialog {
    Q_OBJECT

public:
    explicit CChBase(QWidget* parent = nullptr,
                     tools::Prompts prompts = tools::Prompts::messageBoxes(),
                     std::string path = formats::kChannelBaseFileName);

    QTableWidget* grid() const { return m_grid; }
    QPushButton* addButton() const { return m_add; }
    QPushButton* deleteButton() const { return m_delete; }
    QPushButton* saveButton() const { return m_save; }
    const ChannelGrid& model() const { return m_model; }

private:
    void fillRow(int row);
    void numberRows();
    void addRow();
    void deleteRow();
    void save();
    void cellChanged(QTableWidgetItem* item);

    tools::Prompts m_prompts;
    std::string m_path;
    ChannelGrid m_model;
    QTableWidget* m_grid = nullptr;
    QPushButton* m_add = nullptr;
    QPushButton* m_delete = nullptr;
    QPushButton* m_save = nullptr;
    bool m_filling = false;
};

} // namespace kanavel

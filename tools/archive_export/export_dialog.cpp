/*
 * Lets the user pick one day file and exports it on the window's own thread, as plain text or as a
 * table. The chosen path is the state that links the buttons: Open replaces it, the label shows
 * it, and Export hands it to exportDayFile together with the format. Progress comes back through a
 * callback that moves the bar and lets the window repaint; the result ends in one message. File
 * choice and messages go through functions given to the constructor, so the dialog can run without
 * a user.
 */
#include "tools/archive_export/export_dialog.h"

#include "export/csv_export.h"
#include "tools/common/dialog_units.h"

#include <QCheckBox>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QFileDialog>
#include <QFileInfo>
#include <QGroupBox>
#include <QLabel>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>

#ifndef ARKIVO_VERSION
// Must be a string literal, since the About text joins it to its neighbours at compile time.
#define ARKIVO_VERSION "0"
#endif

namespace arkivo {

namespace {

constexpr const char* kNotSelected = "File not selected";

} // namespace

CExportDlg::ChooseFile CExportDlg::fileDialog()
{
    // An empty result stands for a cancelled choice. The path is made absolute, so a later change
    // of the working directory does not affect it.
    return [](QWidget* parent) {
        QFileDialog dialog(parent);
        dialog.setFileMode(QFileDialog::ExistingFile);
        dialog.setAcceptMode(QFileDialog::AcceptOpen);
        dialog.setNameFilter(QStringLiteral("data files (*.arh)"));
        dialog.setDefaultSuffix(QStringLiteral("arh"));
        if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
            return QString();
        return QFileInfo(dialog.selectedFiles().first()).absoluteFilePath();
    };
}

CExportDlg::CExportDlg(QWidget* parent, tools::Prompts prompts, ChooseFile chooseFile)
    : QDialog(parent), m_prompts(std::move(prompts)), m_chooseFile(std::move(chooseFile))
{
    setWindowTitle(QStringLiteral("Arkivo"));
    const tools::DialogUnits du(this);
    // The children are placed by fixed rectangles without a layout, so nothing would rearrange
    // them if the window could be resized.
    setFixedSize(du.size(322, 74));

    // Created before the widgets it frames: they are its siblings, not its children, and later
    // siblings are stacked on top.
    m_group = new QGroupBox(QStringLiteral("FileName :"), this);
    m_group->setGeometry(du.rect(2, 1, 318, 39));
    m_path = new QLabel(this);
    m_path->setGeometry(du.rect(7, 12, 306, 9));
    // Without this, a path that looks like markup would be rendered as rich text.
    m_path->setTextFormat(Qt::PlainText);
    m_progress = new QProgressBar(this);
    m_progress->setGeometry(du.rect(6, 22, 260, 13));
    m_progress->setRange(0, 100);
    m_progress->setValue(0);
    m_progress->setTextVisible(false);

    m_open = new QPushButton(QStringLiteral("Open"), this);
    m_open->setGeometry(du.rect(268, 21, 50, 15));
    m_export = new QPushButton(QStringLiteral("Export"), this);
    m_export->setGeometry(du.rect(270, 42, 50, 14));
    m_ok = new QPushButton(QStringLiteral("OK"), this);
    m_ok->setGeometry(du.rect(270, 57, 50, 14));
    m_ok->setDefault(true);
    // There is no system menu to extend on every desktop: the About box is a
    // button of its own, and in the dialog's context menu.
    m_about = new QPushButton(QStringLiteral("&About Arkivo..."), this);
    m_about->setGeometry(du.rect(4, 57, 70, 14));
    m_about->setFlat(true);

    m_table = new QCheckBox(QStringLiteral("Таблица"), this);
    m_table->setGeometry(du.rect(80, 43, 50, 12));
    m_table->setToolTip(QStringLiteral("Для электронных таблиц: заголовок с каналами из \"chanel.bas\", "
                                       "дата в каждой строке, пустые ячейки без значения, "
                                       "десятичная запятая"));
    m_tableFormat = new QComboBox(this);
    // exportChosen() relies on this order: index 0 is CSV, index 1 is XLSX.
    m_tableFormat->addItem(QStringLiteral("CSV"));
    m_tableFormat->addItem(QStringLiteral("XLSX"));
    m_tableFormat->setGeometry(du.rect(132, 42, 50, 14));
    // toggled fires only on a change, so the state matching the unchecked box is set by hand.
    m_tableFormat->setEnabled(false);
    connect(m_table, &QCheckBox::toggled, m_tableFormat, &QWidget::setEnabled);

    connect(m_open, &QPushButton::clicked, this, &CExportDlg::open);
    connect(m_export, &QPushButton::clicked, this, &CExportDlg::exportChosen);
    connect(m_ok, &QPushButton::clicked, this, &QDialog::accept);
    connect(m_about, &QPushButton::clicked, this, &CExportDlg::showAbout);
    showPath();
}

void CExportDlg::showPath()
{
    if (m_chosen.isEmpty()) {
        m_path->setText(QString::fromLatin1(kNotSelected));
        m_path->setToolTip(QString());
        return;
    }
    // Needs the label's final width, so the constructor calls showPath() only after setting the
    // geometry. The tooltip keeps the full path.
    m_path->setText(m_path->fontMetrics().elidedText(m_chosen, Qt::ElideMiddle, m_path->width()));
    m_path->setToolTip(m_chosen);
}

void CExportDlg::open()
{
    // A cancelled choice also replaces the old one: the path becomes empty and the label returns
    // to "File not selected".
    m_chosen = m_chooseFile(this);
    showPath();
}

void CExportDlg::exportChosen()
{
    // The export blocks this call until it is done, yet the callback below handles events in
    // between; the buttons stay disabled for that time.
    m_open->setEnabled(false);
    m_export->setEnabled(false);
    m_ok->setEnabled(false);
    ExportOptions options;
    if (m_table->isChecked())
        options.format = m_tableFormat->currentIndex() == 1 ? ExportFormat::Xlsx : ExportFormat::Table;
    // An empty path is not stopped here: exportDayFile refuses it and the reason arrives in
    // r.error.
    const ExportResult r = exportDayFile(m_chosen.toStdString(), options, [this](std::int64_t done,
                                                                          std::int64_t total) {
        // A progress bar holds an int; a day file never has that many slots,
        // but the scale keeps any count in range.
        const std::int64_t scale = std::max<std::int64_t>(1, total / 1000000 + 1);
        // 1441 slots give scale 1 and a range of 1441; 2 500 000 give scale 3 and a range of 833
        // 333. Both numbers are divided alike, so done == total fills the bar.
        m_progress->setRange(0, static_cast<int>(total / scale));
        m_progress->setValue(static_cast<int>(done / scale));
        // Repaints the bar while the export runs; clicks and keys wait in the queue, so they
        // cannot start anything in the middle of it.
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    });
    m_open->setEnabled(true);
    m_export->setEnabled(true);
    m_ok->setEnabled(true);
    if (!r.ok()) {
        // The bar is not reset here: it stays where the last report left it until the next export
        // reports.
        m_prompts.tell(this, windowTitle(), QString::fromStdString(r.error), QMessageBox::Warning);
        return;
    }
    m_prompts.tell(this, QString(), QStringLiteral("Export finished"), QMessageBox::NoIcon);
}

void CExportDlg::showAbout()
{
    m_prompts.tell(this, QStringLiteral("About Arkivo"),
                   QStringLiteral("Arkivo " ARKIVO_VERSION "\n\n"
                                  "Выгрузка файла архива (*.arh) в текст с разделителем \";\".\n"
                                  "Командная строка: arkivo ФАЙЛ.arh… (arkivo --help)"),
                   QMessageBox::Information);
}

void CExportDlg::contextMenuEvent(QContextMenuEvent* event)
{
    QMenu menu(this);
    menu.addAction(QStringLiteral("&About Arkivo..."), this, &CExportDlg::showAbout);
    // exec() returns only when the menu is closed, so the menu can live on the stack.
    menu.exec(event->globalPos());
}

} // namespace arkivo

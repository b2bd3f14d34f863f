/*
 * Fills an empty station folder by way of message boxes, leaving early at each point where there
 * is nothing to copy or the user declines. Files are copied only after a Yes; on the other paths
 * the folder stays as it was.
 */
#include "platform/qt_station_folder.h"

#include "platform/program_start.h"

#include <QMessageBox>

#include <filesystem>

namespace platform {

void offerDemoFiles(const QString& title)
{
    if (!stationFolderNeedsFilling())
        return;
    const std::filesystem::path folder = std::filesystem::current_path();
    const std::filesystem::path demo = installedDemoFolder();
    const QString where = QString::fromStdString(folder.string());
    std::error_code ec;
    // The overload with an error code does not throw, so a demo path that is missing or cannot be
    // examined simply counts as not installed.
    if (!std::filesystem::is_directory(demo, ec)) {
        QMessageBox::information(nullptr, title,
            QString::fromStdString(stationFolderFillingHint(folder, demo)));
        return;
    }
    // Both paths go into one arg call, so a "%1" or "%2" inside a folder name is not replaced in
    // turn.
    const auto answer = QMessageBox::question(nullptr, title,
        QStringLiteral("Папка станции «%1» пуста: в ней нет базы каналов chanel.bas.\n\n"
                       "Скопировать в неё демонстрационные файлы (базу каналов, экраны и настройки) из «%2»?")
            .arg(where, QString::fromStdString(demo.string())),
        QMessageBox::Yes | QMessageBox::No, QMessageBox::Yes);
    if (answer != QMessageBox::Yes) {
        QMessageBox::information(nullptr, title,
            QStringLiteral("Папка станции «%1» осталась пустой. Положите в неё chanel.bas и display.dat "
                           "станции (их создают Kanavel и Vistrel) или скопируйте демонстрационные файлы:\n"
                           "cp -n %2/* «%1»").arg(where, QString::fromStdString(demo.string())));
        return;
    }
    // An empty string means success. A failure is only shown, and the caller carries on either
    // way.
    if (const std::string error = copyDemoFiles(demo, folder); !error.empty())
        QMessageBox::warning(nullptr, title, QString::fromStdString(error));
}

} // namespace platform

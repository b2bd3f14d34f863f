// What an archive page shows, written out: the day, or the time window the
// user has zoomed into, as a spreadsheet table or workbook through Arkivo's
// engine, and the plot as a picture.
#pragma once

#include "archive/day_reader.h"

#include <QString>

#include <array>
#include <cstdint>
#include <functional>
#include <string>

class QWidget;

namespace archive {

// The slots of a day that a time window shows: from the slot under its start
// to the one under its end, within the day's slots; the whole day when the
// window holds it all. Times are in days (OLE dates), midnight that of the day.
struct SlotRange {
    std::int64_t first = 0;
    std::int64_t count = -1; // -1: to the end of the day
};
SlotRange slotsShown(double windowStart, double windowEnd, double midnight, int tPeriod);

struct ShownDay {
    std::string dayFile;                   // the day file's path
    CivilDate day;                         // the day it holds
    std::array<int, kPageLines> columns{}; // the lines' columns in it, -1 for none
    SlotRange shownSlots;
    std::string channelBase;               // the channel base that names the columns
    int tPeriod = 1;                       // seconds per slot
};

// The file name the export suggests for a day file's base name ("1712"): the
// whole day "1712.table.csv"; a part of it names its time range, first slot
// to last, "1712_0800-1000.csv" (with seconds, "1712_010000-010002.csv",
// when an end is not on a whole minute), so that it never takes the whole day's name.
std::string suggestedExportName(const std::string& dayBase, const SlotRange& shown, int tPeriod);

// Asks for the output file (a table "*.csv" or a workbook "*.xlsx"), then
// exports on a thread of its own behind a progress dialog and tells the
// outcome through tell while the page is there. Returns at once; the page may
// go before the export ends.
// chooseFile replaces the file dialog (tests); it returns the path and, in
// xlsx, whether a workbook was chosen, or an empty path when cancelled.
using ChooseExportFile = std::function<QString(QWidget* parent, const QString& suggested, bool* xlsx)>;
void exportShownDay(QWidget* page, const ShownDay& shown, const std::function<void(const QString&)>& tell,
                    const ChooseExportFile& chooseFile = {});

// Saves the widget as a PNG picture under a name the user chooses. Returns
// the full path written, or an empty one when cancelled or not written.
QString saveSnapshot(QWidget* page, QWidget& plot, const std::function<QString(QWidget*)>& chooseFile = {});

} // namespace archive

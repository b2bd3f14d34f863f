// The lines of the journal window: the older lines read from "alarm.LOG"
// (history) followed by the journal's newest lines (live), each coloured by
// what it records.
#pragma once

#include "journal/journal_history.h"
#include "journal/logbook.h"

#include <QAbstractListModel>
#include <QColor>
#include <QList>
#include <QString>

#include <cstdint>
#include <string>
#include <vector>

namespace journal {

// Text and background of a line of each kind. Alarm lines stand out on a
// light red ground; every pair keeps a contrast of at least 4.5:1.
QColor lineForeground(LineKind kind);
QColor lineBackground(LineKind kind);
// The contrast ratio of two colours (1 to 21), from their relative luminance.
double contrastRatio(const QColor& a, const QColor& b);

class JournalLinesModel final : public QAbstractListModel {
    Q_OBJECT
public:
    using QAbstractListModel::QAbstractListModel;

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;

    // New lines of the journal, at the end.
    void appendLive(const std::vector<CLogbook::ListedLine>& lines);
    // Keeps the newest keep live lines (nothing is dropped while history is shown).
    void trimLive(int keep);
    // Older lines from the file, before everything shown; returns how many.
    int prependHistory(const std::vector<std::string>& lines);
    void dropHistory();
    void clear();

    int historyCount() const { return m_historyCount; }
    // Where the first live line begins in the file: history ends there. -1
    // when there is no live line, -2 when the first one never reached a file.
    std::int64_t firstLiveOffset() const;
    QString text(int row) const { return m_lines.at(row).text; }

private:
    struct Line {
        QString text;
        LineKind kind = LineKind::Other;
        std::int64_t fileOffset = -1;
    };
    QList<Line> m_lines; // oldest first
    int m_historyCount = 0;
};

} // namespace journal

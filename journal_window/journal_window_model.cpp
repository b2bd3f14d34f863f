/*
 * Stores the journal's lines in one list, rows read from the file in front and live rows behind,
 * with a count marking the border, and hands a view their text and colours. New live lines join at
 * the back; older file lines go in front and push the border down. Rows are added and removed
 * between the model's begin and end calls, so that an attached view or proxy keeps its row numbers
 * in step.
 */
#include "journal_window/journal_window_model.h"

#include <algorithm>
#include <cmath>

namespace journal {

QColor lineForeground(LineKind kind)
{
    switch (kind) {
    case LineKind::Alarm:
    case LineKind::LinkLost: return QColor(0x8B, 0x00, 0x00);        // dark red
    case LineKind::Normal:
    case LineKind::LinkRestored: return QColor(0x00, 0x50, 0x00);    // dark green: a return to normal
    case LineKind::Acknowledgement: return QColor(0x00, 0x00, 0x8B); // dark blue
    case LineKind::Other:
    case LineKind::Stop: break;
    }
    return QColor(0, 0, 0);
}

QColor lineBackground(LineKind kind)
{
    const bool alarm = kind == LineKind::Alarm || kind == LineKind::LinkLost;
    return alarm ? QColor(0xFF, 0xD6, 0xD6) : QColor(192, 192, 192);
}

double contrastRatio(const QColor& a, const QColor& b)
{
    // Each sRGB channel is made linear before it is weighted. Black gives 0 and white 1, so their
    // ratio is 1.05 / 0.05 = 21; dividing the larger by the smaller makes the order of the
    // arguments irrelevant.
    auto luminance = [](const QColor& c) {
        auto linear = [](double v) { return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
        return 0.2126 * linear(c.redF()) + 0.7152 * linear(c.greenF()) + 0.0722 * linear(c.blueF());
    };
    const double la = luminance(a);
    const double lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

int JournalLinesModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(m_lines.size());
}

QVariant JournalLinesModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= m_lines.size())
        return {};
    const Line& l = m_lines.at(index.row());
    switch (role) {
    case Qt::DisplayRole: return l.text;
    case Qt::ForegroundRole: return lineForeground(l.kind);
    case Qt::BackgroundRole: return lineBackground(l.kind);
    default: return {};
    }
}

void JournalLinesModel::appendLive(const std::vector<CLogbook::ListedLine>& lines)
{
    if (lines.empty())
        return;
    const int first = static_cast<int>(m_lines.size());
    beginInsertRows({}, first, first + static_cast<int>(lines.size()) - 1);
    for (const CLogbook::ListedLine& l : lines)
        m_lines.append({QString::fromStdString(l.text), journalLineKind(l.text), l.fileOffset});
    endInsertRows();
}

void JournalLinesModel::trimLive(int keep)
{
    const int live = static_cast<int>(m_lines.size()) - m_historyCount;
    // With history above, dropping the oldest live rows would tear a gap between the two parts.
    // Without it, 110 live rows and a keep of 100 lose rows 0 to 9.
    if (m_historyCount > 0 || live <= keep)
        return;
    beginRemoveRows({}, 0, live - keep - 1);
    m_lines.remove(0, live - keep);
    endRemoveRows();
}

int JournalLinesModel::prependHistory(const std::vector<std::string>& lines)
{
    if (lines.empty())
        return 0;
    const int n = static_cast<int>(lines.size());
    QList<Line> older;
    older.reserve(n);
    for (const std::string& l : lines)
        older.append({QString::fromStdString(l), journalLineKind(l), -1});
    beginInsertRows({}, 0, n - 1);
    m_lines = older + m_lines;
    m_historyCount += n;
    endInsertRows();
    return n;
}

void JournalLinesModel::dropHistory()
{
    if (m_historyCount == 0)
        return;
    beginRemoveRows({}, 0, m_historyCount - 1);
    m_lines.remove(0, m_historyCount);
    m_historyCount = 0;
    endRemoveRows();
}

void JournalLinesModel::clear()
{
    beginResetModel();
    m_lines.clear();
    m_historyCount = 0;
    endResetModel();
}

std::int64_t JournalLinesModel::firstLiveOffset() const
{
    // The history count is also the index of the first live row, so a count equal to the size
    // means that no live row exists.
    if (m_historyCount >= m_lines.size())
        return -1;
    const std::int64_t offset = m_lines.at(m_historyCount).fileOffset;
    return offset < 0 ? -2 : offset;
}

} // namespace journal

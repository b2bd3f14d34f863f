// The one palette of the indicator widgets and pages: a dark instrument panel
// with light labels, so that lamps, bars and digits stand out from a distance.
#pragma once

#include <QColor>
#include <QFont>

#include <cstdint>

namespace indicators::palette {

inline constexpr QRgb kPageBackground = qRgb(0x16, 0x1b, 0x21);
inline constexpr QRgb kBlockTop = qRgb(0x3a, 0x45, 0x52);
inline constexpr QRgb kBlockBottom = qRgb(0x22, 0x29, 0x32);
inline constexpr QRgb kBlockEdgeLight = qRgb(0x5c, 0x6a, 0x78);
inline constexpr QRgb kBlockEdgeDark = qRgb(0x0e, 0x11, 0x15);
inline constexpr QRgb kFrame = qRgb(0x4a, 0x57, 0x64);

inline constexpr QRgb kLabelText = qRgb(0xf0, 0xf4, 0xf8);
inline constexpr QRgb kUnitText = qRgb(0xa9, 0xb8, 0xc6);
inline constexpr QRgb kScaleText = qRgb(0xc8, 0xd2, 0xdc);

inline constexpr QRgb kDisplayWindow = qRgb(0x05, 0x08, 0x0a);
inline constexpr QRgb kDisplayEdge = qRgb(0x2c, 0x34, 0x3c);
inline constexpr QRgb kSegmentOn = qRgb(0x5c, 0xe4, 0xff);
inline constexpr QRgb kSegmentOff = qRgb(0x10, 0x23, 0x2a);

inline constexpr QRgb kAlarmLamp = qRgb(0xff, 0x2a, 0x1f);
inline constexpr QRgb kTechMarker = qRgb(0xff, 0xd4, 0x00);
inline constexpr QRgb kAlarmMarker = qRgb(0xff, 0x3b, 0x30);
inline constexpr QRgb kBarTrack = qRgb(0x0a, 0x0d, 0x10);

inline constexpr QRgb kSetpointAccent = qRgb(0x7f, 0xb6, 0xff);
inline constexpr QRgb kPendingWrite = qRgb(0xff, 0xa8, 0x1e);
inline constexpr QRgb kNoLink = qRgb(0xff, 0x6b, 0x5e);

// An OLE colour 0x00BBGGRR as a Qt colour.
inline QColor fromOle(std::uint32_t ole)
{
    return QColor(static_cast<int>(ole & 0xFF), static_cast<int>((ole >> 8) & 0xFF),
        static_cast<int>((ole >> 16) & 0xFF));
}

// The sans-serif face of every label, sized in pixels so that it follows the
// page's scale.
inline QFont labelFont(qreal pixelSize, bool bold = false)
{
    QFont f(QStringLiteral("DejaVu Sans"));
    f.setPixelSize(qMax(8, qRound(pixelSize)));
    f.setBold(bold);
    return f;
}

} // namespace indicators::palette

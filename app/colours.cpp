// Colours of the window and its dialogs worked out for a light or a dark palette.
#include "app/colours.h"

#include <QGuiApplication>

#include <algorithm>
#include <cmath>

namespace tessary {

namespace {

double channel(double c)
{
    return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

double luminance(const QColor &c)
{
    const QColor rgb = c.toRgb();
    return 0.2126 * channel(rgb.redF()) + 0.7152 * channel(rgb.greenF()) + 0.0722 * channel(rgb.blueF());
}

// The colour at HSL lightness l (0 to 1), its hue and saturation kept.
QColor with_lightness(const QColor &c, double l)
{
    const QColor hsl = c.toHsl();
    return QColor::fromHslF(std::max(0.0f, hsl.hslHueF()), hsl.hslSaturationF(), float(std::clamp(l, 0.0, 1.0)),
                            hsl.alphaF())
        .toRgb();
}

// Moves the colour's lightness away from `against` in small steps until the two are readable together (or the
// end of the scale is reached).
QColor apart_from(QColor c, const QColor &against)
{
    const bool up = luminance(against) < 0.18;
    double l = c.toHsl().lightnessF();
    while (contrast_ratio(c, against) < READABLE_CONTRAST && (up ? l < 1.0 : l > 0.0)) {
        l = up ? std::min(1.0, l + 0.02) : std::max(0.0, l - 0.02);
        c = with_lightness(c, l);
    }
    return c;
}

} // namespace

double contrast_ratio(const QColor &a, const QColor &b)
{
    const double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

bool is_dark(const QPalette &palette)
{
    return luminance(palette.color(QPalette::Window)) < luminance(palette.color(QPalette::WindowText));
}

QColor surface(const QColor &named, const QPalette &palette)
{
    if (!is_dark(palette))
        return named;
    if (named.toRgb() == QColor(Qt::white))
        return palette.color(QPalette::Base);
    const QColor window = palette.color(QPalette::Window);
    const double shift = QColor(0xf0, 0xf0, 0xf0).lightnessF() - named.toHsl().lightnessF();
    const QColor hue = named.toHsl().hslSaturationF() > 0 ? named : window;
    QColor out = with_lightness(hue, window.toHsl().lightnessF() + shift);
    // Too light for the window text: back towards the window colour until the text reads.
    const QColor text = palette.color(QPalette::WindowText);
    double l = out.toHsl().lightnessF();
    while (contrast_ratio(out, text) < READABLE_CONTRAST && l > 0.0) {
        l = std::max(0.0, l - 0.02);
        out = with_lightness(out, l);
    }
    return out;
}

QColor readable(const QColor &named, const QColor &background, const QPalette &palette)
{
    if (!is_dark(palette))
        return named;
    return apart_from(with_lightness(named, 1.0 - named.toHsl().lightnessF()), background);
}

QColor behind(const QColor &named, const QColor &text, const QPalette &palette)
{
    return is_dark(palette) ? apart_from(named, text) : named;
}

QPalette desktop_palette()
{
    return QGuiApplication::palette();
}

} // namespace tessary

/*
 * Stateless static helpers for the Settings page: theme lists drawn from YelkTheme::allCases in
 * their fixed order, text-size stepping bounded to 15 to 28 points, and the website address taken
 * from the YELK_WEBSITE build definition.
 */
#include "Settings/MobileSettings.hpp"

#include <cmath>

#include <QClipboard>
#include <QGuiApplication>

#include "Appearance/YelkColors.hpp"
#include "Appearance/YelkTheme.hpp"
#include "Workflow/MobileFiles.hpp"

namespace yelk {

QUrl MobileSettings::website() { return QUrl(QStringLiteral(YELK_WEBSITE)); }

QVariantList MobileSettings::themes(bool dark) {
    QVariantList result;
    for (const YelkTheme& theme : YelkTheme::allCases()) {
        if (theme.isDark() == dark) result.append(QVariant::fromValue(theme));
    }
    return result;
}

QVariantList MobileSettings::allThemes() {
    QVariantList result;
    for (const YelkTheme& theme : YelkTheme::allCases()) result.append(QVariant::fromValue(theme));
    return result;
}

QVariant MobileSettings::colorsOf(const QVariant& theme) {
    return QVariant::fromValue(YelkColors(theme.value<YelkTheme>()));
}

QString MobileSettings::textSizeLabel(double size) {
    // The fraction is truncated, not rounded: 17.9 gives "Text size: 17 pt".
    return QStringLiteral("Text size: %1 pt").arg(static_cast<long long>(std::trunc(size)));
}

bool MobileSettings::canStep(double size, int direction) {
    // A stored size outside the range may still step back towards it.
    if (direction < 0) return size - 1 >= minimumTextSize() || size > maximumTextSize();
    return size + 1 <= maximumTextSize() || size < minimumTextSize();
}

double MobileSettings::step(double size, int direction) {
    return canStep(size, direction) ? size + (direction < 0 ? -1 : 1) : size;
}

bool MobileSettings::containerConfigured(const QString& container) {
    // An unexpanded build variable such as "$(NAME)" counts as not configured.
    return !container.isEmpty() && !container.contains(QLatin1String("$("));
}

QString MobileSettings::versionText(const QString& buildLabel) {
    return buildLabel + QStringLiteral(" · Developer preview");
}

bool MobileSettings::visitWebsite() { return MobileFiles::open(website()); }

void MobileSettings::copyWebsite() {
    if (QClipboard* clipboard = QGuiApplication::clipboard()) clipboard->setText(website().toString());
}

}  // namespace yelk

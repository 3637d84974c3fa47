/*
 * Turns a raw sensor count into its percent of full scale, its product with an operator-typed
 * coefficient, and the texts for both, formatted by measure/regional.h.
 */
#include "measure/derived.h"

#include "measure/regional.h"

#include <cmath>
#include <limits>

namespace qvr {

double Percent(std::uint32_t raw)
{
    // Double precision throughout: 512 gives 51200 / 1023 = 50.048..., which PercentText prints
    // with two decimals.
    return raw * 100.0 / kFullScale;
}

std::optional<float> ParseCoeff(const QString &text)
{
    const std::optional<double> value = ParseRegionalReal(text);
    // Values beyond float's range are rejected here, so the cast below cannot overflow.
    if (!value || std::fabs(*value) > std::numeric_limits<float>::max())
        return std::nullopt;
    return static_cast<float>(*value);
}

QString PercentText(std::uint32_t raw)
{
    return FormatFixed2(Percent(raw));
}

QString ScaledText(std::uint32_t raw, const QString &coeffText)
{
    const std::optional<float> coeff = ParseCoeff(coeffText);
    if (!coeff)
        return QStringLiteral("---");
    const float product = static_cast<float>(raw) * *coeff;
    // A finite coefficient can still overflow single precision once multiplied by raw.
    if (!std::isfinite(product))
        return QStringLiteral("---");
    return FormatGeneral(static_cast<double>(product));
}

QString GridText(std::uint32_t raw, const QString &coeffText)
{
    return QStringLiteral("[%1] [%2 %] [%3]")
        .arg(QString::number(raw), PercentText(raw), ScaledText(raw, coeffText));
}

QString MissedGridText()
{
    return QStringLiteral("[---] [--- %] [---]");
}

int GaugeValue(std::uint32_t entry)
{
    if (entry == kNoReading)
        return 0;
    // Truncates toward zero: 512 gives 50.
    return static_cast<int>(Percent(entry));
}

} // namespace qvr

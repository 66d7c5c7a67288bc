/*
 * Searches a plug-in's UIs for the lowest non-zero quality its callback reports. One search rates
 * a widget type alone; the other rates it against each host type, after dropping UIs that require
 * a feature not granted.
 */
#include "Lv2UiChoice.h"

#include <algorithm>

namespace lv2_ui
{
UiChoice chooseUi (const std::vector<UiOffer>& offers, const QualityInX11& qualityInX11)
{
    UiChoice best;

    for (size_t i = 0; i < offers.size(); ++i)
        for (const auto& type : offers[i].types)
        {
            const auto quality = qualityInX11 (type);

            // A best quality of 0 means nothing is chosen yet. The strict comparison keeps the
            // earlier of equals: qualities 0, 3, 1, 1 choose the third.
            if (quality != 0 && (best.quality == 0 || quality < best.quality))
                best = {(int)i, type, quality};
        }

    return best;
}

ToolkitChoice chooseToolkitUi (const std::vector<UiOffer>& offers, const std::vector<std::string>& hostTypes,
                               const std::vector<std::string>& grantedFeatures, const QualityIn& quality)
{
    ToolkitChoice best;

    for (size_t i = 0; i < offers.size(); ++i)
    {
        const auto& required = offers[i].requiredFeatures;
        // An empty list of required features counts as granted.
        const auto granted =
            std::all_of (required.begin(), required.end(),
                         [&] (const std::string& feature) {
                             return std::find (grantedFeatures.begin(), grantedFeatures.end(), feature) !=
                                    grantedFeatures.end();
                         });

        if (!granted)
            continue;

        for (const auto& type : offers[i].types)
            for (const auto& hostType : hostTypes)
            {
                const auto fit = quality (hostType, type);

                // Among equals within one UI, the earlier widget type wins before the earlier host
                // type.
                if (fit != 0 && (best.quality == 0 || fit < best.quality))
                    best = {(int)i, type, hostType, fit};
            }
    }

    return best;
}
} // namespace lv2_ui

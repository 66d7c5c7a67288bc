#include "Lv2UiChoice.h"

namespace lv2_ui
{
UiChoice chooseUi (const std::vector<UiOffer>& offers, const QualityInX11& qualityInX11)
{
    UiChoice best;

    for (size_t i = 0; i < offers.size(); ++i)
        for (const auto& type : offers[i].types)
        {
            const auto quality = qualityInX11 (type);

            if (quality != 0 && (best.quality == 0 || quality < best.quality))
                best = {(int)i, type, quality};
        }

    return best;
}
} // namespace lv2_ui

/*
 * Opens a KPX raw file as an image or reads just its settings, turning exceptions into an error
 * code or null.
 */
#include "quenor/api/QnOpenKPX.h"

#include <new>

#include "quenor/api/QnUserParameter.h"
#include "quenor/container/KPXParser.h"
#include "quenor/container/QnKPX.h"

namespace vexo_quenor {

error QnOpenKPX(IQnImage** image, FILE* file) {
    if (image == nullptr || file == nullptr) return kQnErrBadArgument;
    *image = nullptr;
    QnKPX* raw = nullptr;
    try {
        raw = new QnKPX();
        *image = raw;
        KPXParser parser(file);
        return parser.Parse(raw);
    } catch (...) {
        // raw is still null if creating the image was what threw, and deleting null does nothing.
        delete raw;
        *image = nullptr;
        return kQnErrNoMemory;
    }
}

QnUserParameter* QnReadKPXSettings(FILE* file) {
    if (file == nullptr) return nullptr;
    try {
        KPXParser parser(file);
        return parser.ReadSettingsOnly();
    } catch (...) {
        return nullptr;
    }
}

}  // namespace vexo_quenor

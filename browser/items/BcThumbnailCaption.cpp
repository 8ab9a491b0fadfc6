/*
 * Builds a caption from an item's stored facts. BcCaptionOf reads each fact by its key, sorts it
 * into the lines or the exposure list and skips the empty ones; BcExposureText later joins the
 * exposure list for display.
 */
#include "browser/items/BcThumbnailCaption.h"

#include "browser/items/BcThumbnailItem.h"
#include "platform/data/XpDateTime.h"

namespace {

std::string CaptionFact(const BcThumbnailItem& item, const char* key)
{
    XpStringT<char> value;
    // A missing fact and one stored as empty text both come back empty, so callers need a single
    // test.
    return item.GetProperty(key, &value) ? std::string(value.GetBuffer()) : std::string();
}

}  // namespace

std::string BcDateTakenText(const std::string& taken)
{
    XpDateTime date;
    return date.ParseDateTime(taken.c_str(), "%04d:%02d:%02d %02d:%02d:%02d") ? date.FormatLocalized().GetBuffer()
                                                                                : std::string();
}

BcThumbnailCaption BcCaptionOf(const BcThumbnailItem& item, BcDateTextCache* dates)
{
    BcThumbnailCaption caption;
    const std::string taken = CaptionFact(item, bcPropertyKey::kDateTaken);
    std::string date;
    if (!taken.empty()) {
        if (!dates) {
            date = BcDateTakenText(taken);
        } else {
            auto found = dates->find(taken);
            // A fact that does not read as a date is kept too, as an empty text, and is not parsed
            // again.
            if (found == dates->end()) found = dates->emplace(taken, BcDateTakenText(taken)).first;
            date = found->second;
        }
    }
    if (!date.empty()) caption.lines.push_back(date);
    for (const char* key : {bcPropertyKey::kModelName, bcPropertyKey::kLensName}) {
        std::string value = CaptionFact(item, key);
        if (!value.empty()) caption.lines.push_back(std::move(value));
    }
    for (const char* key : {bcPropertyKey::kShutterSpeed, bcPropertyKey::kAperture, bcPropertyKey::kExposureBias}) {
        std::string value = CaptionFact(item, key);
        if (!value.empty()) caption.exposure.push_back(std::move(value));
    }
    const std::string iso = CaptionFact(item, bcPropertyKey::kIsoSpeedRating);
    // The prefix is added only to a fact that is there: "200" gives "ISO200", and no fact gives no
    // bare "ISO".
    if (!iso.empty()) caption.exposure.push_back("ISO" + iso);
    return caption;
}

std::string BcExposureText(const BcThumbnailCaption& caption)
{
    std::string line;
    for (const std::string& part : caption.exposure) {
        if (!line.empty()) line += ' ';
        line += part;
    }
    return line;
}

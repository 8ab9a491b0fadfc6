#pragma once
// What a picture's caption shows below its name, in the thumbnail grid and on
// the printed index sheet alike: the date taken in the user's own form, the
// camera model and the lens, one line each, then the exposure facts side by
// side. A fact the picture lacks takes no line and no place: the loader keeps
// a fact the file lacks as an empty text, which counts as lacking it, and a
// date that does not read as one counts as no date.

#include <string>
#include <unordered_map>
#include <vector>

class BcThumbnailItem;

struct BcThumbnailCaption {
    // The date taken, model and lens, those the picture has, in this order.
    std::vector<std::string> lines;
    // Shutter speed, aperture, exposure bias and "ISO" with the speed, those
    // the picture has, in this order.
    std::vector<std::string> exposure;
};

// Date texts by their fact, kept by a caller that shows them often
// (formatting one asks the system for its time zone every time).
using BcDateTextCache = std::unordered_map<std::string, std::string>;

// The "Date taken" fact ("2020:01:02  03:04:05", as the loader keeps it) in
// the user's locale; empty when it does not read as a date.
std::string BcDateTakenText(const std::string& taken);

// The caption of an item; the date comes from `dates` when given (and is
// kept there).
BcThumbnailCaption BcCaptionOf(const BcThumbnailItem& item, BcDateTextCache* dates = nullptr);

// The exposure facts as one line, one blank between two of them.
std::string BcExposureText(const BcThumbnailCaption& caption);

/*
 * Keeps the installed factories for the KPX writer and the first-version converter, and formats
 * Exif time stamps. Each setter stores a function pointer in an atomic, which the matching create
 * function reads to make a new object. A given time and the current time go through the same
 * formatter.
 */
#include "quenor/api/QnSaveServices.h"

#include <atomic>
#include <cstdio>

namespace KPXWriter {

namespace {
std::atomic<KPXWriterFactory> gWriterFactory{nullptr};
}  // namespace

void SetKPXWriterFactory(KPXWriterFactory factory) { gWriterFactory.store(factory); }

std::unique_ptr<IKPXWriter> CreateKPXWriter() {
    // Loaded once, so the null test and the call use the same pointer even if another thread
    // installs a factory in between.
    const KPXWriterFactory factory = gWriterFactory.load();
    return std::unique_ptr<IKPXWriter>(factory != nullptr ? factory() : nullptr);
}

}  // namespace KPXWriter

namespace vexo_quenor {

namespace {
std::atomic<KPX10toQM2ConverterFactory> gConverterFactory{nullptr};
}  // namespace

void SetKPX10toQM2ConverterFactory(KPX10toQM2ConverterFactory factory) { gConverterFactory.store(factory); }

std::unique_ptr<IKPX10toQM2Converter> CreateKPX10toQM2Converter() {
    const KPX10toQM2ConverterFactory factory = gConverterFactory.load();
    return std::unique_ptr<IKPX10toQM2Converter>(factory != nullptr ? factory() : nullptr);
}

void QnFormatExifDateTime(const std::tm& t, char* buffer) {
    if (buffer == nullptr) return;
    // Each field is kept within its printed width, so the text is always 19
    // characters and the buffer of 20 never overflows.
    auto clamp = [](int v, int lo, int hi) { return v < lo ? lo : (v > hi ? hi : v); };
    // tm counts years from 1900 and months from 0, so a zeroed tm prints as 1900:01:00 00:00:00.
    std::snprintf(buffer, kQnExifDateTimeSize, "%04d:%02d:%02d %02d:%02d:%02d", clamp(t.tm_year + 1900, 0, 9999),
                  clamp(t.tm_mon + 1, 0, 99), clamp(t.tm_mday, 0, 99), clamp(t.tm_hour, 0, 99),
                  clamp(t.tm_min, 0, 99), clamp(t.tm_sec, 0, 99));
}

void QnFormatExifDateTimeNow(char* buffer) {
    if (buffer == nullptr) return;
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    if (localtime_r(&now, &local) == nullptr) local = std::tm{};
    QnFormatExifDateTime(local, buffer);
}

}  // namespace vexo_quenor

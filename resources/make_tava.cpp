// Builds the camera data table "vexotava.tava" from its text form:
//   make_tava <table.txt> <vexotava.tava>
// Lines hold a model id and nine signed 16-bit values; '#' starts a comment.
// The output is written to a temporary file beside the target and renamed over it.

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr uint16_t kVersion = 1;
// main refuses only more than this, so exactly 32,768 records still pass.
constexpr uint32_t kMaxRecords = 0x8000;

// Never written as a memory image; main puts out each field by itself, so padding and byte order
// of the host do not reach the file.
struct Record {
    uint16_t modelId;
    int16_t values[9];
};

// Low byte first on every host: 0x1234 is stored as 34 12.
void Put16(std::vector<uint8_t>& out, uint16_t v) {
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
}

void Put32(std::vector<uint8_t>& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// Adds one record, or none for a line that is blank or only a comment. On false a message has been
// printed and `records` is unchanged.
bool ParseLine(const std::string& text, int lineNo, std::vector<Record>& records) {
    // Without a '#', find answers npos and substr keeps the whole line.
    std::string line = text.substr(0, text.find('#'));
    std::istringstream in(line);
    std::vector<long> numbers;
    std::string word;
    while (in >> word) {
        char* end = nullptr;
        // strtol sets errno only on failure, so an old value must be cleared first; the check of
        // `end` then refuses words such as "12x".
        errno = 0;
        const long v = std::strtol(word.c_str(), &end, 10);
        if (errno != 0 || !end || *end != '\0') {
            std::cerr << "line " << lineNo << ": not a number: " << word << "\n";
            return false;
        }
        numbers.push_back(v);
    }
    if (numbers.empty()) return true;
    if (numbers.size() != 10) {
        std::cerr << "line " << lineNo << ": expected a model id and nine values\n";
        return false;
    }
    // Checked before narrowing, as the cast would turn 65536 into 0.
    if (numbers[0] < 0 || numbers[0] > 0xFFFF) {
        std::cerr << "line " << lineNo << ": model id out of range\n";
        return false;
    }
    Record r{static_cast<uint16_t>(numbers[0]), {}};
    for (int i = 0; i < 9; ++i) {
        if (numbers[i + 1] < INT16_MIN || numbers[i + 1] > INT16_MAX) {
            std::cerr << "line " << lineNo << ": value out of range\n";
            return false;
        }
        r.values[i] = static_cast<int16_t>(numbers[i + 1]);
    }
    records.push_back(r);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: make_tava <table.txt> <vexotava.tava>\n";
        return 2;
    }
    std::ifstream in(argv[1]);
    if (!in) {
        std::cerr << "cannot read " << argv[1] << "\n";
        return 1;
    }
    std::vector<Record> records;
    std::string line;
    int lineNo = 0;
    // The first bad line ends the run, before the output has been touched.
    while (std::getline(in, line)) {
        if (!ParseLine(line, ++lineNo, records)) return 1;
    }
    if (records.size() > kMaxRecords) {
        std::cerr << "too many records\n";
        return 1;
    }

    // The header takes 24 bytes (8 + 2 + 2 + 8 + 4) and each record another 24 (2 + 2 + 18 + 2),
    // so three records make 96 bytes.
    std::vector<uint8_t> out = {'V', 'E', 'X', 'O', 'T', 'A', 'V', 'A'};
    Put16(out, kVersion);
    Put16(out, 0);                // second header value
    out.insert(out.end(), 8, 0);  // reserved
    Put32(out, static_cast<uint32_t>(records.size()));
    for (const Record& r : records) {
        Put16(out, r.modelId);
        Put16(out, 0);
        // The cast keeps the two's complement bits: -2 becomes 0xFFFE, stored as FE FF.
        for (int16_t v : r.values) Put16(out, static_cast<uint16_t>(v));
        Put16(out, 0);
    }

    const std::string target = argv[2];
    const std::string temp = target + ".tmp";
    FILE* f = std::fopen(temp.c_str(), "wb");
    if (!f) {
        std::cerr << "cannot write " << temp << "\n";
        return 1;
    }
    const bool written = std::fwrite(out.data(), 1, out.size(), f) == out.size();
    // Buffered bytes may fail to reach the disk only at the close, so its result counts as well
    // before the rename.
    const bool closed = std::fclose(f) == 0;
    if (!written || !closed || std::rename(temp.c_str(), target.c_str()) != 0) {
        std::remove(temp.c_str());
        std::cerr << "cannot write " << target << "\n";
        return 1;
    }
    return 0;
}

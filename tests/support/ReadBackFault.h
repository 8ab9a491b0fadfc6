#pragma once
// Fault injection for the reading back of written files: while a ReadBackFault lives, a file
// that a replacement (XpReplacementFile) is about to read back has one byte in its middle
// turned first: what a failing disk or another program does between the writing and the
// reading back. Only the nth reading back from then on (counted from 1) is changed, or every
// one for 0.

namespace tavrin::fixture {

class ReadBackFault {
public:
    explicit ReadBackFault(int nth = 0);
    ~ReadBackFault();
    ReadBackFault(const ReadBackFault&) = delete;
    ReadBackFault& operator=(const ReadBackFault&) = delete;

    // How many files were about to be read back, and how many of them were changed.
    int Seen() const;
    int Turned() const;
};

}  // namespace tavrin::fixture

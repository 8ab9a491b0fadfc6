/*
 * Looks up user texts, registry keys and the message dialog through the application object,
 * fetched anew on each call. While the application or the part needed is absent, texts come back
 * empty, keys null and dialogs as cancelled.
 */
#include "framework/strings/BfMessages.h"

#include "framework/app/BfApplication.h"
#include "framework/app/BfPromptAnswer.h"
#include "framework/notify/BfMainThread.h"

namespace {

const BfStringsManager* Table()
{
    BfApplication* application = BfGetApplication();
    return application ? application->GetStringsManager() : nullptr;
}

}  // namespace

XpStringT<char> BfGetString(const XpStringT<char>& key)
{
    const BfStringsManager* table = Table();
    return table ? table->GetString(key) : XpStringT<char>();
}

XpStringT<char> BfGetStringInGroup(const XpStringT<char>& group, const XpStringT<char>& name)
{
    const BfStringsManager* table = Table();
    return table ? table->GetValueString(group, name) : XpStringT<char>();
}

XpStringT<char> BfFormatMessageChecked(const XpStringT<char>& key, const char* expectedFormat, ...)
{
    const BfStringsManager* table = Table();
    // Returns before va_start, which would otherwise need its va_end on this path too.
    if (!table) return XpStringT<char>();
    va_list args;
    va_start(args, expectedFormat);
    XpStringT<char> message = table->FormatMessage(key, expectedFormat, args);
    va_end(args);
    return message;
}

XpStringT<char> BfGetErrorMessageChecked(int32_t code, const char* expectedFormat, ...)
{
    va_list args;
    va_start(args, expectedFormat);
    XpStringT<char> message = BfGetErrorMessageV(code, expectedFormat, args);
    va_end(args);
    return message;
}

// Formatting works on a copy of the list, which lets the table format twice when a text refers to
// another; the caller still has to end its own list.
XpStringT<char> BfGetErrorMessageV(int32_t code, const char* expectedFormat, va_list args)
{
    const BfStringsManager* table = Table();
    return table ? table->GetErrorMessage(code, expectedFormat, args) : XpStringT<char>();
}

XpStringT<char> BfListNames(size_t count, const std::function<XpStringT<char>(size_t)>& nameAt)
{
    XpStringT<char> text;
    // With 7 names, five are listed and the closing line reports 2 more; with 5 or fewer that line
    // is left out.
    const size_t listed = count < kBfNamesListed ? count : kBfNamesListed;
    for (size_t i = 0; i < listed; ++i) {
        if (i > 0) text.Append("\n");
        text.Append("\u201C");
        text.Append(nameAt(i).GetBuffer());
        text.Append("\u201D");
    }
    if (count > listed) {
        text.Append("\n");
        // The cast makes the derived conversion %d; a size_t wider than int would ask for %ld or
        // %lld and, against a %d template, show the key instead.
        text.Append(BfFormatMessage("Errors/File/NotFoundMore", static_cast<int>(count - listed)).GetBuffer());
    }
    return text;
}

XpStringT<char> BfGetColorSpaceDisplayName(int32_t index)
{
    static const char* const kKeys[] = {
        "Strings/ColorSpace/sRGB",
        "Strings/ColorSpace/AdobeRGB",
        "Strings/ColorSpace/WideGamutRGBD50",
        "Strings/ColorSpace/WideGamutRGBD65",
    };
    // Tested before the subtraction below; the bound of 4 has to grow with the array.
    if (index < 1 || index > 4) return XpStringT<char>();
    return BfGetString(kKeys[index - 1]);
}

namespace {

XpRegistry* OpenKey(const XpStringT<char>& name, int32_t access)
{
    BfApplication* application = BfGetApplication();
    XpRegistry* root = application ? application->GetRegistryRoot() : nullptr;
    return root ? XpRegistry::OpenSubKey(root, name, access) : nullptr;
}

}  // namespace

XpRegistry* BfOpenRegistryKeyForWrite(const XpStringT<char>& name)
{
    // Read access is included so that the one key serves for both.
    return OpenKey(name, XpRegistry::kAccessRead | XpRegistry::kAccessWrite);
}

XpRegistry* BfOpenRegistryKeyForRead(const XpStringT<char>& name)
{
    return OpenKey(name, XpRegistry::kAccessRead);
}

int32_t BfShowMessageDialog(int32_t promptType, const XpStringT<char>& message)
{
    BfApplication* application = BfGetApplication();
    IBfMessageDialog* dialog = application ? application->GetMessageDialog() : nullptr;
    // Off the main thread the answer is cancel at once, without queuing the dialog there.
    if (!dialog || !BfIsMainThread()) return bfPromptCancel;
    return dialog->ShowMessageDialog(message, promptType, XpStringT<char>(), XpStringT<char>());
}

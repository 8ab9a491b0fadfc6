#pragma once
// Every notification code of the system, with the kind of notification that
// carries it, its delivery flags, its payload and whether it goes through the
// notification manager or straight to a user-interface plug.

#include <cstddef>
#include <cstdint>
#include <span>

enum bfNotificationCode : int32_t {
    bfNotificationNone = 0,  // start-up failure ("Can't load Strings.xml")

    // Operations: a prompt or progress names the operation it belongs to.
    bfNotificationDocumentRead = 10002,
    bfNotificationDocumentWrite = 10003,
    bfNotificationPrint = 10004,
    bfNotificationCopyPasteParameters = 10023,
    bfNotificationMoveCopyFiles = 10045,
    bfNotificationSaveSettingsFile = 10047,
    bfNotificationSaveCopy = 10048,

    // Events.
    bfNotificationOperationStarts = 20001,
    bfNotificationDocumentChanged = 20002,
    bfNotificationDocumentRotated = 20003,
    bfNotificationDocumentClosed = 20004,
    bfNotificationOperationFinishedFile = 20006,
    bfNotificationFoundEmbeddedProfile = 20007,
    bfNotificationHistoryChanged = 20008,
    bfNotificationPictureChanged = 20009,
    bfNotificationParametersApplied = 20010,
    bfNotificationZoomChanged = 20011,
    bfNotificationFitToWindow = 20012,
    bfNotificationVisibleRectChanged = 20013,
    bfNotificationImageSizeChanged = 20014,
    bfNotificationMousePoint = 20015,
    bfNotificationTwoPaneSwitched = 20016,
    bfNotificationTwoPaneLayout = 20017,
    bfNotificationPixelInformation = 20018,
    bfNotificationAreaPicked = 20021,
    bfNotificationPanesSynchronised = 20022,
    bfNotificationPixelsArrived = 20024,
    bfNotificationVersionStackChanged = 20025,
    bfNotificationDevelopFinished = 20026,
    bfNotificationDevelopProgress = 20027,
    bfNotificationUpdateCursor = 20029,
    bfNotificationColorManagementChanged = 20030,
    bfNotificationProgressNextStep = 20031,
    bfNotificationProgressNextFile = 20032,
    bfNotificationProgressLastFile = 20033,
    bfNotificationAbortRequested = 20034,
    bfNotificationWriterGaveUp = 20035,
    bfNotificationProgressErrorPrompt = 20036,
    bfNotificationProgressWarningPrompt = 20037,
    bfNotificationProgressLogLine = 20038,
    bfNotificationProgressStarted = 20039,
    bfNotificationBatchFinished = 20040,
    bfNotificationFileMoveStarts = 20042,
    bfNotificationFileMoved = 20043,
    bfNotificationRenderProgress = 20044,
    bfNotificationDocumentWasRead = 20046,
    bfNotificationApplySettingsFailed = 20064,
    bfNotificationHistogramsRecomputed = 20070,
    bfNotificationFileStateMessage = 20071,
    bfNotificationPrintNextFile = 20073,
    bfNotificationPropertiesLoaded = 20074,
    bfNotificationNoCurrentItem = 20075,
    bfNotificationItemsRemoved = 20076,
    bfNotificationPropertyLoaderStarts = 20078,
    bfNotificationFolderCopyStarts = 20079,
    bfNotificationFolderFileCopied = 20080,
    bfNotificationFolderCopyEnded = 20081,
    bfNotificationFileMoveFailed = 20083,
    bfNotificationFileMovesEnded = 20084,
    bfNotificationTimePreferencesChanged = 20085,
    bfNotificationDisplayRequested = 20086,
    bfNotificationRedrawn = 20087,
    bfNotificationProgressStopped = 20088,
    bfNotificationXmpExportFinished = 20089,
    bfNotificationXmpNextFile = 20092,
    bfNotificationRatingSet = 20093,
    bfNotificationLabelSet = 20094,

    // Printing.
    bfNotificationPluralPrintProgress = 21000,
    bfNotificationPrintProgress = 21001,

    // Lightbox.
    bfNotificationLightboxRunEnded = 22000,
    bfNotificationLightboxNewPage = 22001,
    bfNotificationLightboxNoMorePages = 22002,
    bfNotificationCurrentItemChanged = 22003,
    bfNotificationViewModeChanged = 22004,
    bfNotificationLightboxDocumentChanged = 22005,
    bfNotificationLightboxRefreshed = 22006,
    bfNotificationLightboxSettingsChanged = 22009,
    bfNotificationLightboxZoomChanged = 22010,
    bfNotificationLightboxDevelopCancelled = 22011,
    bfNotificationLightboxScrolled = 22012,
    bfNotificationLightboxTilesArrived = 22013,
    bfNotificationLightboxScreenNailLoaded = 22014,

    // Thumbnail browser.
    bfNotificationFolderDatabaseReady = 23000,
    bfNotificationItemPropertiesLoaded = 23001,
    bfNotificationAllPropertiesLoaded = 23002,
    bfNotificationItemAdded = 23003,
    bfNotificationRateLabelRequested = 23004,
    bfNotificationThumbnailLoaded = 23005,
    bfNotificationItemsRotated = 23006,
    bfNotificationSortItems = 23007,
    bfNotificationCurrentItemInformation = 23008,
    bfNotificationFolderChanged = 23009,
    bfNotificationLayoutGrid = 23010,
    bfNotificationThumbnailLoadingStarted = 23011,
    bfNotificationFolderCopyNoItems = 23012,
    bfNotificationFolderCopyNewItems = 23013,
    bfNotificationPropertyLoaderFolder = 23014,
    bfNotificationPropertyLoaderFinished = 23015,

    // Keyboard.
    bfNotificationRatingTyped = 24005,
    bfNotificationLabelTyped = 24006,
};

// The kinds of notification a code can travel in.
enum class bfNotificationKind : uint8_t {
    Internal,
    Progress,
    Information,
    Warning,
    Error,
    Lightbox,
    Thumbnail,
    RateLabel,
};

// How the poster hands it on.
enum class bfNotificationRoute : uint8_t {
    Manager,         // BfPostNotification: every observer of its type may see it
    Plug,            // straight to one user-interface object; no other observer sees it
    PlugAndManager,  // both, one after the other
};

enum class bfNotificationPayload : uint8_t {
    None,
    Command,            // XpSharedPtr<BfCommand>, empty when the history was cleared
    EffectFlags,        // BfData<bfDevelopmentEffectFlags>
    PointImage,         // BfPointImage
    Bool,               // BfData<bool>
    PixelInformation,   // BfPixelInformation
    Rect,               // BfData<XpRectTemplate<long>>
    OperationCode,      // BfData<bfNotificationCode>
    ErrorPrompt,        // the BfNotificationError being handed on
    WarningPrompt,      // the BfNotificationWarning being handed on
    Text,               // BfData<XpStringT<char>>
    ThumbnailObject,    // BfThumbnailNotificationObject
    RateLabelObject,    // BfRateLabelNotificationObject
};

// One way a code is posted. A code posted in several ways has several rows.
struct bfNotificationCodeUse {
    int32_t code;
    bfNotificationKind kind;
    bool synchronous;
    bool broadcast;
    bfNotificationRoute route;
    bfNotificationPayload payload;
};

// The whole table, ordered by code.
std::span<const bfNotificationCodeUse> BfGetNotificationCodeTable();

// The rows of one code, in table order; empty for a code nobody posts.
std::span<const bfNotificationCodeUse> BfGetNotificationCodeUses(int32_t code);

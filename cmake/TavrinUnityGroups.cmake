# Unity groups (see cmake/TavrinUnity.cmake): each GROUP is compiled as one
# unit. Files of a group must not share a file-scope name; a file in no group
# is compiled on its own. Groups hold up to eight files (four for the front
# end's tests, whose files are large) that were checked to compile together.
tavrin_unity_groups(tests_ui tests/ui
  GROUP BmApplicationTest.cpp BrowserBlocksTest.cpp BrowserContainerTest.cpp CommandsTest.cpp
  GROUP DevPaletteTest.cpp DevPalettes2Test.cpp DialogsTest.cpp EditButtonsTest.cpp
  GROUP EditPanelsTest.cpp ImageViewTest.cpp KitBasicsTest.cpp KitMainThreadTest.cpp
  GROUP KitMenuTest.cpp MainWindowTest.cpp NoticesTest.cpp OpenRequestsTest.cpp
  GROUP PaletteStackTest.cpp PrintSettingsTest.cpp SaveExportTest.cpp TabStripTest.cpp
  GROUP ThumbnailGridTest.cpp ToolbarsTest.cpp VersionsTrimTest.cpp WindowLayoutTest.cpp
)
tavrin_unity_groups(tests_quenor tests/quenor
  GROUP DevelopToolOptionsTest.cpp KPX10toQM2ConverterTest.cpp KPXHostileFileTest.cpp
        KPXParserTest.cpp KPXSignedSettingsTest.cpp KPXVersionsTest.cpp KpxFixtureBuilderTest.cpp
        QnCameraDataTableTest.cpp
  GROUP QnCameraLutMakerTest.cpp QnDemosaicRdrTest.cpp QnDemosaicTest.cpp QnDevelopGainsTest.cpp
        QnDevelopKpxTest.cpp QnEngineCameraTableTest.cpp QnEngineLifecycleTest.cpp QnEngineTest.cpp
  GROUP QnExecutorTest.cpp QnFirstVersionCalibrationTest.cpp QnFirstVersionDecoderTest.cpp
        QnFirstVersionFuzzTest.cpp QnGeometricCorrectionTest.cpp QnGrayPointTest.cpp
        QnHvkParameterTest.cpp QnImageTest.cpp
  GROUP QnIsoNoiseEstimatesTest.cpp QnJPEGTest.cpp QnKPXTest.cpp QnLumaChromaNRTest.cpp
        QnLutTest.cpp QnMainLutMakerTest.cpp QnNoiseFastPathTest.cpp QnNoiseReference.cpp
  GROUP QnIsoNoiseTest.cpp QnNonRawPipelineTest.cpp QnOpenImageTest.cpp QnParameterTest.cpp
        QnPictureEffectTest.cpp QnPlanarTest.cpp QnPlansTest.cpp QnPrivateBlockTest.cpp
  GROUP QnPlanPipelineTest.cpp QnPrivateColorGammaTest.cpp QnPropertyReadTest.cpp QnPropertyTest.cpp
        QnRawNRTest.cpp QnRectTest.cpp QnResourceManagerTest.cpp QnSaveServicesTest.cpp
  GROUP QnShadingCorrectionTest.cpp QnSharpnessTest.cpp QnTIFFTest.cpp QnTaskBaseTest.cpp
        QnTaskColourTest.cpp QnTaskPreprocessTest.cpp QnTaskTest.cpp QnToneCurveStageTest.cpp
  GROUP QnTaskDemosaicReducedTest.cpp QnToneCurveTest.cpp QnToneTablesTest.cpp QnTransactionTest.cpp
        QnUserParameterTest.cpp QnYcLutTest.cpp TIFFTagParserFuzzTest.cpp TIFFTagParserTest.cpp
  GROUP QnTaskDexTest.cpp QnTaskTileDivTest.cpp
)
tavrin_unity_groups(tests_imageio tests/imageio
  GROUP XpCmmManagerTest.cpp XpDeclaredSizeTest.cpp XpExifBlockTest.cpp XpIccProfileFuzzTest.cpp
        XpIccProfileTest.cpp XpImageIoBaseTest.cpp
        XpImageIoOrientationTest.cpp
  GROUP XpIccImageIoTest.cpp XpImageIoJpegFuzzTest.cpp XpImageIoQMF_RAWTest.cpp
        XpImagePropertyCorpusTest.cpp
        XpLensNameTest.cpp XpPixmapTest.cpp
  GROUP XpImageIoJpegTest.cpp XpImagePropertyFuzzTest.cpp XpImagePropertyReaderTest.cpp
        XpPixmapToolsTest.cpp XpStringTableTest.cpp XpTiffTagCorpusTest.cpp XpTiffTagDataTest.cpp
        XpTiffTagInFileTest.cpp
  GROUP XpImageIoJpegYCbCrTest.cpp XpTiffTagFuzzTest.cpp XpTiffTagManagerTest.cpp
        XpTiffTagOrientationSamplesTest.cpp XpTiffTagStringsCorpusTest.cpp
        XpTiffTagStringsFacadeTest.cpp
  GROUP XpImageIoTiffCallOrderTest.cpp XpPlatformImageTest.cpp
)
tavrin_unity_groups(tests_platform tests/platform
  GROUP XpAbstractFileTest.cpp XpDateTimeTest.cpp XpDirTest.cpp XpFileOperationTest.cpp
        XpFileStatusTest.cpp XpFileTest.cpp XpIniElementTest.cpp XpLockTest.cpp
  GROUP XpFileUtilTest.cpp XpIniDictPlistTest.cpp XpMemoryFileTest.cpp XpPipeSenderTest.cpp
        XpRegistryTest.cpp XpReplacementFileTest.cpp XpSerializeTest.cpp XpSharedPtrTest.cpp
  GROUP XpPathTest.cpp XpStringsManagerTest.cpp XpTempFolderTest.cpp XpThreadTest.cpp XpUrlTest.cpp
        XpUtf8Test.cpp
)
tavrin_unity_groups(tests_framework tests/framework
  GROUP BfAccessKeyManagerTest.cpp BfApplicationTest.cpp BfConfigurationTest.cpp
        BfDisplayCmmTest.cpp BfEditViewCacheManagerTest.cpp BfMainThreadHookTest.cpp
        BfMessagesTest.cpp BfNotificationManagerTest.cpp
  GROUP BfNotificationRemovalTest.cpp BfNotificationTest.cpp BfStatisticsManagerTest.cpp
        BfThreadManagerTest.cpp StringTableResourceTest.cpp
)
tavrin_unity_groups(tests_document tests/document
  GROUP BfCommandProcessorTest.cpp BfDevelopmentEditingTest.cpp BfDevelopmentRangesTest.cpp
        BfDisplayDevelopPathTest.cpp BfDocumentCommandWiringTest.cpp BfDocumentControllerTest.cpp
        BfDocumentControllerWriteTest.cpp BfDocumentControllerZoomTest.cpp
  GROUP BfDocumentDevelopStallTest.cpp BfDocumentManagerTest.cpp BfDocumentReaderCorpusTest.cpp
        BfDocumentReaderTest.cpp BfDocumentTest.cpp BfHistogramImageTest.cpp
        BfImageInformationTest.cpp BfImageSelectionTest.cpp
  GROUP BfDocumentDevelopTest.cpp BfDocumentWriterTest.cpp BfImageTest.cpp BfNearestResizeTest.cpp
        BfPixelInformationTest.cpp BfRenderLockTest.cpp BfRgb8PixmapTest.cpp BfTileCopyTest.cpp
  GROUP BfPixmapTest.cpp BfVersionStackTest.cpp BfViewDevelopmentAdjustTest.cpp
        BfViewDevelopmentCurvesTest.cpp BfViewFrameTest.cpp
        BfViewImageTest.cpp BfViewInformationTest.cpp
  GROUP BfTrimAndInclinationHostTest.cpp BfViewNavigatorTest.cpp BfViewProgressTest.cpp
        BfViewSettingsTest.cpp DevelopmentParametersXmlTest.cpp HistogramReference.cpp
        KWOutputColourTest.cpp XpDevelopmentParametersTest.cpp
  GROUP BfViewTrimAndInclinationTest.cpp XpDevelopmentValueTextsTest.cpp
)
tavrin_unity_groups(tests_output tests/output
  GROUP ApplySettingsTest.cpp BatchConversionTest.cpp BatchDialogSettingsTest.cpp
        BatchJpegTiffTest.cpp BatchLogTest.cpp BatchMemoryTest.cpp BatchNamingTest.cpp
        BatchStringsTest.cpp
  GROUP BfDocumentControllerSendToTest.cpp DevelopToolRunTest.cpp DevelopToolSaveOptionTest.cpp
        FailingMoves.cpp KPXBlocksTest.cpp KPXContainerTest.cpp KPXSaveEndToEndTest.cpp
        KPXSaveEntryTest.cpp
  GROUP BfDocumentSaveTest.cpp KPXRoundTripTest.cpp KPXVersionSafetyTest.cpp KWPictureTest.cpp
  GROUP BfDocumentSaveXmpTest.cpp KPXWriterTest.cpp XmpExportTest.cpp
  GROUP BfDocumentSaveOrientationTest.cpp KPXSavedPicturesTest.cpp
)
tavrin_unity_groups(tests_browser tests/browser
  GROUP BcCacheManagerTest.cpp BcFolderViewControllerTest.cpp BcLabelStoreTest.cpp
        BcLbGeometryTest.cpp BcPixmapButtonTest.cpp BcRateLabelControllerTest.cpp BcSQLite3Test.cpp
        BcThumbnailItemTest.cpp
  GROUP BcLbViewControllerTest.cpp BcMoveFilesTest.cpp BcThumbnailLoaderTest.cpp BfDBManagerTest.cpp
        BfViewPrintPreviewTest.cpp BrowserTestSupport.cpp CBcThumbnailBrowserSortTest.cpp
        CBcThumbnailBrowserTest.cpp
  GROUP BrowserHeadlessTest.cpp CBcThumbnailBrowserThreadTest.cpp CBcThumbnailPropertyLoaderTest.cpp
        FolderBrowsingTest.cpp FolderTestSupport.cpp LabelsKeptTest.cpp
  GROUP CBcThumbnailBrowserFilesTest.cpp TwoCopiesTest.cpp
)
tavrin_unity_groups(tests_services tests/services
  GROUP HttpTransportTest.cpp NoticeClientTest.cpp NoticeServiceTest.cpp NoticeXmlTest.cpp
        QuestionnaireTest.cpp StatisticsFileTest.cpp StatisticsQueryTest.cpp
        SystemInformationTest.cpp
)
tavrin_unity_groups(tavrin_testsupport tests/support
  GROUP DevelopSettings.cpp ExifFixture.cpp FrameworkFakes.cpp JpegFixtureWriter.cpp JpegProbe.cpp
        KpxFirstVersionBuilder.cpp KpxReferenceCamera.cpp ReadOnlyPath.cpp
  GROUP KpxFixtureBuilder.cpp TiffIfdWriter.cpp TiffPictureWriter.cpp TileCanvas.cpp
)
tavrin_unity_groups(tavrin_platform platform
  GROUP data/XpDateTime.cpp data/XpIniDictPlist.cpp data/XpPasteboard.cpp data/XpPipeSender.cpp
        data/XpSerialize.cpp data/XpSetAside.cpp data/XpUrl.cpp files/XpAbstractFile.cpp
  GROUP data/XpIniElement.cpp files/XpFile.cpp files/XpFileOperation.cpp files/XpFileStatus.cpp
        files/XpFileUtil.cpp files/XpPath.cpp files/XpTempFolder.cpp geometry/XpRect.cpp
  GROUP data/XpRegistry.cpp files/XpDir.cpp files/XpFileReservation.cpp strings/XpString.cpp
        strings/XpUtf8.cpp sync/XpMutex.cpp
  GROUP data/XpStringsManager.cpp files/XpFileCopy.cpp files/XpFileMove.cpp files/XpFileTrash.cpp
        files/XpFolderDeletion.cpp files/XpMemoryFile.cpp files/XpReplacementFile.cpp sync/XpLock.cpp
)
tavrin_unity_groups(tavrin_quenor quenor
  GROUP api/QnEngine.cpp api/QnGrayPoint.cpp api/QnOpenImage.cpp api/QnOpenKPX.cpp
        api/QnSaveServices.cpp api/QnUserParameter.cpp colour/QnCameraLutMaker.cpp colour/QnLut.cpp
  GROUP colour/QnMainLutMaker.cpp colour/QnParameter.cpp colour/QnProperty.cpp
        colour/QnPropertyRead.cpp colour/QnToneTables.cpp container/KPX10toQM2Converter.cpp
        container/KPXParser.cpp container/QnImage.cpp
  GROUP colour/QnPrivateColorGamma.cpp colour/QnYcLut.cpp container/KPXVersions.cpp
        container/QnFirstVersionCalibration.cpp container/QnFirstVersionDecoder.cpp
        container/QnJPEG.cpp container/QnPictureImage.cpp container/QnPrivateBlock.cpp
  GROUP container/QnKPX.cpp container/QnPrivateBlockCipher.cpp container/TIFFParser.cpp
        core/QnExecutor.cpp core/QnMedian.cpp core/QnParallel.cpp core/QnPipelineFactory.cpp
        core/QnPlanar.cpp
  GROUP container/QnTIFF.cpp core/QnPlans.cpp core/QnResourceManager.cpp core/QnSignal.cpp
        core/QnTask.cpp core/QnTaskTileDiv.cpp core/QnThread.cpp stages/QnDevelopGains.cpp
  GROUP container/TIFFTagParser.cpp stages/QnDemosaic.cpp stages/QnGeometricCorrection.cpp
        stages/QnHvkParameter.cpp stages/QnHvkTables.cpp stages/QnIsoNoise.cpp
        stages/QnNoiseBlock.cpp stages/QnNoiseParameter.cpp
  GROUP core/QnCameraDataTable.cpp core/QnStageTable.cpp core/QnTransaction.cpp
        stages/QnDemosaicRdr.cpp stages/QnShadingCorrection.cpp stages/QnToneCurveStage.cpp
        stages/QnUnitRgbPlanes.cpp
  GROUP stages/QnColourKernels.cpp stages/QnLumaChromaNR.cpp stages/QnToneCurve.cpp
  GROUP stages/QnDemosaicKernels.cpp stages/QnPictureEffect.cpp
)
tavrin_unity_groups(tavrin_imageio imageio
  GROUP colour/XpCmmManager.cpp colour/XpIccProfile.cpp io/XpExifBlock.cpp io/XpImageIo.cpp
        io/XpJpegCompressor.cpp lens/XpLensName.cpp pixmap/XpPixmap.cpp pixmap/XpPixmapTools.cpp
  GROUP io/XpBoundedFile.cpp io/XpImageIoJpeg.cpp io/XpImageIoTiffWriter.cpp
        pixmap/XpPlatformImage.cpp properties/XpImagePropertyReader.cpp
        strings/XpTiffTagStringsFacade.cpp tags/XpTiffTagInFile.cpp
  GROUP io/XpImageIoJpegYCbCr.cpp tags/XpTiffTagData.cpp
  GROUP io/XpImageIoQMF_RAW.cpp tags/XpTiffTagManager.cpp
)
tavrin_unity_groups(tavrin_framework framework
  GROUP app/BfApplication.cpp app/BfPromptAnswer.cpp app/BfStatisticsManager.cpp app/BfUIPlug.cpp
        app/BfUserDefaults.cpp cache/BfEditViewCacheManager.cpp colour/BfDisplayCmm.cpp
        config/BfConfiguration.cpp
  GROUP app/BfView.cpp config/BfExportParameters.cpp config/BfSettingsMerge.cpp
        notify/BfMainThread.cpp notify/BfNotification.cpp notify/BfNotificationCode.cpp
        notify/BfNotificationManager.cpp strings/BfMessages.cpp
  GROUP settings/BfAccessKeyManager.cpp strings/BfStringsManager.cpp work/BfThreadManager.cpp
)
tavrin_unity_groups(tavrin_document document
  GROUP colour/KWOutputColour.cpp commands/BfCommand.cpp commands/BfCommandHistory.cpp
        controller/BfApplicationLauncher.cpp controller/BfDocumentController.cpp
        controller/BfDocumentControllerWrite.cpp controller/BfPixelInformation.cpp
        document/BfDocSummary.cpp
  GROUP commands/BfCommandProcessor.cpp controller/BfDocumentControllerZoom.cpp
        document/BfDocument.cpp document/BfDocumentDevelop.cpp document/BfNearestResize.cpp
        document/BfRenderLock.cpp document/BfResolutionPixmaps.cpp image/BfImage.cpp
  GROUP commands/BfVersionCommands.cpp document/BfDocumentRender.cpp image/BfViewSettings.cpp
        info/BfImageInformation.cpp manager/BfDocumentManager.cpp
        parameters/BfDevelopmentParameters.cpp parameters/BfDevelopmentRanges.cpp
        parameters/BfDevelopmentServices.cpp
  GROUP controller/BfDocumentControllerApply.cpp parameters/XpDevelopmentParameters.cpp
        pixmap/BfPixmap.cpp pixmap/BfRgb8Pixmap.cpp pixmap/BfTile.cpp pixmap/BfTileCopy.cpp
        readers/BfDocumentReader.cpp readers/BfHandOverVersions.cpp
  GROUP document/BfDevelopmentCommands.cpp parameters/XpDevelopmentValueTexts.cpp
        versions/BfVersionData.cpp versions/BfVersionStack.cpp view/BfDevelopmentCodes.cpp
        view/BfHistogramImage.cpp view/BfInformationRowSourceAdapter.cpp
        view/BfTrimAndInclinationHost.cpp
  GROUP document/BfRotateCommands.cpp view/BfViewDevelopment.cpp view/BfViewDevelopmentAdjust.cpp
        view/BfViewDocumentControl.cpp view/BfViewDocumentControlAdapter.cpp
        writer/BfDocumentWriter.cpp writer/BfSaveFailure.cpp
  GROUP view/BfViewDevelopmentCurves.cpp view/BfViewFrame.cpp view/BfViewTrimAndInclination.cpp
)
tavrin_unity_groups(tavrin_output output
  GROUP batch/BcFileState.cpp batch/BcImageSaveSettings.cpp batch/BfBatchDialogSettings.cpp
        batch/BfBatchDocument.cpp batch/BfBatchJpegTiff.cpp batch/BfBatchLog.cpp
        batch/BfBatchNaming.cpp batch/IBfBrowserItems.cpp
  GROUP batch/BfRawRewrite.cpp batch/BfViewBatch.cpp kpx/KPXBlockIFD.cpp kpx/KPXContainerBuilder.cpp
        kpx/KPXLayout.cpp kpx/KPXSettingsBlock.cpp kpx/KPXWriter.cpp kpx/KWJpeg.cpp
  GROUP kpx/KPXPatchCopy.cpp kpx/KPXPrivateBlockWriter.cpp kpx/KWDecoder.cpp
        kpx/KWVersionPicture.cpp kpx/TIFFTagSet.cpp writer/BfDocumentWriterImpl.cpp xmp/BfExempi.cpp
        xmp/BfViewXmp.cpp
  GROUP kpx/KPXSourceTree.cpp xmp/BfXmpPacket.cpp
)
tavrin_unity_groups(tavrin_browser browser
  GROUP buttons/BcPixmapButton.cpp cache/BcCacheManager.cpp core/BcBrowserServices.cpp
        core/BcClock.cpp database/BcFolderFileList.cpp database/BcSQLite3.cpp
        folder/BcFolderTree.cpp items/BcThumbnailGeometry.cpp
  GROUP cache/BcCacheItem.cpp database/BfDBManager.cpp lightbox/BcLbGeometry.cpp
        lightbox/BcLbViews.cpp notify/BcBrowserNotifications.cpp print/BcPrintLayout.cpp
        thumbnails/CBcThumbnailBrowserFiles.cpp thumbnails/CBcThumbnailBrowserSort.cpp
  GROUP files/BcMoveFiles.cpp items/BcThumbnailItem.cpp labels/BcLabelStore.cpp
        wiring/BcSingletonServices.cpp
  GROUP folder/BcFolderViewController.cpp loaders/CBcThumbnailPropertyLoader.cpp
)
tavrin_unity_groups(tavrin_services services
  GROUP notices/AnnounceNetworkTool.cpp notices/BfAnnounceItem.cpp notices/BfAnnounceList.cpp
        notices/BfAnnounceService.cpp notices/BfNoticeRules.cpp notices/BfServiceSettings.cpp
        statistics/BfStatisticsFile.cpp statistics/BfStatisticsInfo.cpp
  GROUP notices/BfAnnounce.cpp notices/BfEnqueteItem.cpp statistics/BfStatisticsQuery.cpp
        statistics/BfSystemInformation.cpp
)
tavrin_unity_groups(tavrin_ui_kit ui/kit
  GROUP KitBuilders.cpp KitClock.cpp KitCommandUI.cpp KitFakeServices.cpp KitGeometry.cpp
        KitImages.cpp KitKeys.cpp KitMainThread.cpp
  GROUP KitMenu.cpp KitModal.cpp KitNotificationCenter.cpp KitPixmapImage.cpp KitPlug.cpp
        KitScrollers.cpp KitServices.cpp KitTags.cpp
)
tavrin_unity_groups(tavrin_ui_core ui/core
  GROUP AboutBox.cpp BmApplication.cpp BmDocumentController.cpp BmGlSurface.cpp BmLaunchPaths.cpp
        BmMenus.cpp BmMessageDialog.cpp BmOpenRequests.cpp
  GROUP ApplicationController.cpp BmOpenTarget.cpp BmRecentDocuments.cpp BmSendTo.cpp BmView.cpp
        BmViewDeveloper.cpp BmWindows.cpp BrowserViewSupport.cpp
  GROUP CommonUtility.cpp ImageViewRules.cpp MainImageView.cpp MessageDialogController.cpp
        MessageDialogLayout.cpp ParameterPoolStore.cpp ShellParts.cpp ToolbarButton.cpp
  GROUP NavigatorView.cpp ProgressDialogController.cpp
)
tavrin_unity_groups(tavrin_ui_edit ui/edit
  GROUP BmEditPanelView.cpp BmPaletteStackRules.cpp BmTabStripRules.cpp BmTabSwitch.cpp
        dialogs/BatchDetailLayout.cpp palettes/DevBasicPalettes.cpp palettes/DevDevelopmentLink.cpp
        palettes/DevPaletteBuilders.cpp
  GROUP BmFloatingButtons.cpp dialogs/BatchDialogController.cpp palettes/DevPaletteRules.cpp
        palettes/DevToneCurveEditor.cpp print/PrintCommands.cpp trimming/TrimmingRules.cpp
        versions/BmVersionRules.cpp versions/ParameterPoolRules.cpp
  GROUP BmMainSplitView.cpp palettes/DevColorPalettes.cpp params/ParameterSettingsRows.cpp
  GROUP BmTabSlipView.cpp dialogs/KpxProgressDialog.cpp palettes/DevDetailPalettes.cpp
  GROUP BmTabView.cpp palettes/DevPaletteBase.cpp
  GROUP BmWidgetView.cpp palettes/DevPaletteView.cpp print/PrintDialogController.cpp
  GROUP ToolbarItemViews.cpp palettes/PaletteBasePanel.cpp
  GROUP palettes/DevDisplayPalettes.cpp settings/ColorManagementTab.cpp
  GROUP palettes/DevLensPalettes.cpp settings/RegisteredApplicationTab.cpp
  GROUP palettes/DevToneCurvePalette.cpp settings/SettingsDialogController.cpp
  GROUP print/PrintDialogPreviewView.cpp versions/DevParameterPoolPalettePanel.cpp
  GROUP palettes/DevWhiteBalancePalette.cpp palettes/NavigatorPalette.cpp params/ParameterSettingsView.cpp
        trimming/TrimmingAndInclinationView.cpp
)
tavrin_unity_groups(tavrin_ui_browser ui/browser
  GROUP BcHistogramView.cpp BrowserWindowRules.cpp ImageAndTextCell.cpp LightboxSpliterBar.cpp
        ThumbnailGridController.cpp
  GROUP FilterBarView.cpp ThumbnailGridRules.cpp
  GROUP LightboxInforBar.cpp LightboxViewController.cpp
  GROUP FloatMessageView.cpp LightboxView.cpp ToolbarMagniRatioView.cpp
  GROUP FolderView.cpp ThumbnailView.cpp
)
tavrin_unity_groups(tavrin_ui_notices ui/notices
  GROUP AnnounceController.cpp AnnounceEnqueteDialog.cpp NoticePictures.cpp ToolbarAnnounceView.cpp
  GROUP AnnounceItemView.cpp AnnounceMainDialog.cpp
)
tavrin_unity_groups(tavrin_ui_shell ui/shell
  GROUP BmCommandRouting.cpp BmEditDocument.cpp BmLightboxParamDialog.cpp BmToolbarIcons.cpp
        BmViewModes.cpp BmWindowDrops.cpp BmWindowLayout.cpp ShellWindows.cpp
  GROUP BmDocumentActions.cpp BmToolbars.cpp SavePanelView.cpp
  GROUP BmDocumentSave.cpp BmHelpWindow.cpp
)

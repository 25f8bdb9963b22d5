quillmar_test_folder(Downloads LINK QuillmarShell
    SOURCES DownloadsFixtures.h
    CLASSES
    AppStoreDetailsTest
    AppStoreEndToEndTest
    BuildArtifactTest
    DownloadFolderStoreTest
    DownloadsEndToEndTest
    DownloadsModelTest
    DownloadsViewTest
    HostedMacAppStoreTest
    ProjectAppStoreViewTest
    ProjectGroupsTest
    SaveCopyTest
    StoreAppIconTest)

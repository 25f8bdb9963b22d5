quillmar_test_folder(Chats LINK QuillmarClient PkgConfig::LIBHEIF
    SOURCES
    AttachmentFixtures.cpp AttachmentFixtures.h
    CLASSES
    AttachmentStorageTest
    ChatListTest
    ChatOperationsEndToEndTest
    ChatOperationsTest
    ChatTaskStateTest
    ChatTimelineEndToEndTest
    ChatTimelineModelTest
    FileImportTest
    OpeningChatsTest
    PhotoImportTest
    TimelineEntriesTest)

#include "AttachmentFixtures.h"
#include "Chats/ChatAttachment.h"
#include "Core/QuillmarError.h"
#include "RunTask.h"
#include "TestRegistry.h"

#include <QColor>
#include <QPainter>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>
#include <libheif/heif.h>
#include <memory>

namespace {
constexpr qsizetype photoCap = 1048576;

// Left half red, right half blue: after a rotation the halves tell which way it turned.
QImage twoHalves(QSize size)
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(Qt::blue);
    QPainter(&image).fillRect(0, 0, size.width() / 2, size.height(), Qt::red);
    return image;
}

// Pixels of a 2048 × 1536 image whose JPEG is over 1 MiB at quality 80 and under it at 60.
QImage grainyImage()
{
    QImage image(2048, 1536, QImage::Format_RGB32);
    QRandomGenerator random(7);
    for (int y = 0; y < image.height(); ++y) {
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        const auto channel = [&random] { return 64 + int(random.bounded(129)); };
        for (int x = 0; x < image.width(); ++x)
            line[x] = qRgb(channel(), channel(), channel());
    }
    return image;
}

// Pixels that no JPEG quality brings under 1 MiB: every channel of every pixel fully on or off.
QImage harshNoise()
{
    QImage image(2048, 2048, QImage::Format_RGB32);
    QRandomGenerator random(7);
    for (int y = 0; y < image.height(); ++y) {
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            const auto bits = random.generate();
            line[x] = qRgb(bits & 1 ? 255 : 0, bits & 2 ? 255 : 0, bits & 4 ? 255 : 0);
        }
    }
    return image;
}

quint32 crc32(const QByteArray &bytes)
{
    quint32 crc = 0xFFFFFFFF;
    for (const char byte : bytes) {
        crc ^= uchar(byte);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xEDB88320 & (0 - (crc & 1)));
    }
    return ~crc;
}

// A PNG whose header claims the given size, with almost no pixel data behind it.
QByteArray pngClaiming(quint32 width, quint32 height)
{
    const auto chunk = [](const char *type, const QByteArray &data) {
        QByteArray body = QByteArray(type, 4) + data;
        QByteArray out(4, '\0');
        qToBigEndian(quint32(data.size()), out.data());
        out += body;
        QByteArray crc(4, '\0');
        qToBigEndian(crc32(body), crc.data());
        return out + crc;
    };
    QByteArray header(13, '\0');
    qToBigEndian(width, header.data());
    qToBigEndian(height, header.data() + 4);
    header[8] = 8; // bits per channel
    header[9] = 2; // RGB
    const auto pixels = qCompress(QByteArray(3 * 64 + 1, '\0')).mid(4);
    return QByteArray("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", header) + chunk("IDAT", pixels) +
           chunk("IEND", QByteArray());
}

// The image as HEIC, through libheif's HEVC encoder, with the orientation stored as a HEIF transform.
QByteArray encodeHeic(const QImage &source, heif_orientation orientation)
{
    const auto rgb = source.convertToFormat(QImage::Format_RGB888);
    std::unique_ptr<heif_context, decltype(&heif_context_free)> context(heif_context_alloc(), heif_context_free);
    heif_encoder *rawEncoder = nullptr;
    if (heif_context_get_encoder_for_format(context.get(), heif_compression_HEVC, &rawEncoder).code != heif_error_Ok)
        return {};
    std::unique_ptr<heif_encoder, decltype(&heif_encoder_release)> encoder(rawEncoder, heif_encoder_release);
    heif_encoder_set_lossy_quality(encoder.get(), 90);

    heif_image *rawImage = nullptr;
    if (heif_image_create(rgb.width(), rgb.height(), heif_colorspace_RGB, heif_chroma_interleaved_RGB, &rawImage)
            .code != heif_error_Ok)
        return {};
    std::unique_ptr<heif_image, decltype(&heif_image_release)> image(rawImage, heif_image_release);
    heif_image_add_plane(image.get(), heif_channel_interleaved, rgb.width(), rgb.height(), 8);
    int stride = 0;
    auto *plane = heif_image_get_plane(image.get(), heif_channel_interleaved, &stride);
    for (int y = 0; y < rgb.height(); ++y)
        memcpy(plane + qsizetype(y) * stride, rgb.constScanLine(y), size_t(rgb.width()) * 3);

    std::unique_ptr<heif_encoding_options, decltype(&heif_encoding_options_free)> options(heif_encoding_options_alloc(),
                                                                                          heif_encoding_options_free);
    options->image_orientation = orientation;
    if (heif_context_encode_image(context.get(), image.get(), encoder.get(), options.get(), nullptr).code !=
        heif_error_Ok)
        return {};
    QByteArray bytes;
    heif_writer writer{};
    writer.writer_api_version = 1;
    writer.write = [](heif_context *, const void *data, size_t size, void *target) {
        static_cast<QByteArray *>(target)->append(static_cast<const char *>(data), qsizetype(size));
        return heif_error{heif_error_Ok, heif_suberror_Unspecified, "ok"};
    };
    if (heif_context_write(context.get(), &writer, &bytes).code != heif_error_Ok)
        return {};
    return bytes;
}

bool isReddish(QRgb pixel)
{
    return qRed(pixel) > 180 && qBlue(pixel) < 90;
}

bool isBluish(QRgb pixel)
{
    return qBlue(pixel) > 180 && qRed(pixel) < 90;
}
} // namespace

// Preparing a picked image as a photo attachment: its size, orientation, quality and what it keeps.
class PhotoImportTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> stored;

    QString folder() const { return stored->filePath(QStringLiteral("ChatPhotos")); }

    // What was wrong with the last photo importAndRead() refused.
    QString problem;

    // Imports the bytes and returns the stored JPEG, checking what every stored photo must be; empty
    // (with the problem said) when the import failed or its result is not such a photo.
    QByteArray importAndRead(const QByteArray &bytes)
    {
        try {
            const auto record = ChatAttachment::importPhoto(bytes, folder());
            const auto path = folder() + QLatin1Char('/') + record.id + QStringLiteral(".jpg");
            const auto jpeg = readFile(path);
            if (record.filename)
                problem = QStringLiteral("the photo has a file name");
            else if (record.id != sha256Hex(jpeg))
                problem = QStringLiteral("the id is not the digest of the stored bytes");
            else if (jpeg.size() > photoCap)
                problem = QStringLiteral("the stored photo has %1 bytes").arg(jpeg.size());
            else if (modeOf(path) != 0600)
                problem = QStringLiteral("the stored photo has mode %1").arg(modeOf(path), 0, 8);
            else
                return jpeg;
        } catch (const QuillmarError &error) {
            problem = error.localizedDescription();
        }
        return {};
    }

    static QString failureOfImport(const QByteArray &bytes, const QString &folder)
    {
        try {
            ChatAttachment::importPhoto(bytes, folder);
        } catch (const QuillmarError &error) {
            return error.localizedDescription();
        }
        return {};
    }

private Q_SLOTS:
    void init() { stored = std::make_unique<QTemporaryDir>(); }

    void photosFitTheLongerSideIntoTheLimit_data()
    {
        QTest::addColumn<QByteArray>("source");
        QTest::addColumn<QSize>("expected");
        const auto plain = [](int width, int height) {
            QImage image(width, height, QImage::Format_RGB32);
            image.fill(QColor(40, 120, 200));
            return image;
        };
        QTest::newRow("large JPEG, landscape") << encodeImage(plain(4000, 3000), "jpeg", 90) << QSize(2048, 1536);
        QTest::newRow("large PNG, portrait") << encodeImage(plain(3000, 4000), "png") << QSize(1536, 2048);
        QTest::newRow("smaller keeps its size") << encodeImage(plain(1000, 800), "png") << QSize(1000, 800);
        QTest::newRow("exactly the limit") << encodeImage(plain(2048, 2048), "jpeg", 90) << QSize(2048, 2048);
        QTest::newRow("thin strip keeps a pixel") << encodeImage(plain(5000, 2), "png") << QSize(2048, 1);
        QTest::newRow("BMP") << encodeImage(plain(2500, 1000), "bmp") << QSize(2048, 819);
    }
    void photosFitTheLongerSideIntoTheLimit()
    {
        QFETCH(QByteArray, source);
        QFETCH(QSize, expected);
        const auto jpeg = importAndRead(source);
        QVERIFY2(!jpeg.isEmpty(), qPrintable(problem));
        QCOMPARE(QImage::fromData(jpeg, "JPEG").size(), expected);
    }

    // The camera's orientation is applied to the pixels and then dropped with the rest of its metadata:
    // no Exif block, no comment and no colour profile reach the stored photo.
    void orientationIsAppliedAndMetadataLeftBehind()
    {
        auto source = twoHalves(QSize(400, 200));
        source.setText(QStringLiteral("Location"), QStringLiteral("52.37N 4.89E"));
        const auto camera = withExif(encodeImage(source, "jpeg", 95), 6, "QuillCam Pro");
        QVERIFY(camera.contains("QuillCam Pro") && camera.contains("52.37N"));

        const auto jpeg = importAndRead(camera);
        QVERIFY2(!jpeg.isEmpty(), qPrintable(problem));
        const auto photo = QImage::fromData(jpeg, "JPEG");
        // Turned a quarter clockwise: the left half is now on top.
        QCOMPARE(photo.size(), QSize(200, 400));
        QVERIFY(isReddish(photo.pixel(100, 60)));
        QVERIFY(isBluish(photo.pixel(100, 340)));
        for (const auto &segment : jpegSegments(jpeg)) {
            const bool exif = segment.marker == 0xE1;
            const bool comment = segment.marker == 0xFE;
            const bool profile = segment.marker == 0xE2;
            QVERIFY2(!exif && !comment && !profile, qPrintable(QString::number(segment.marker, 16)));
        }
        QVERIFY(!jpeg.contains("QuillCam"));
        QVERIFY(!jpeg.contains("52.37N"));
    }

    void transparencyIsLaidOnWhite()
    {
        QImage clear(64, 64, QImage::Format_ARGB32);
        clear.fill(Qt::transparent);
        const auto jpeg = importAndRead(encodeImage(clear, "png"));
        QVERIFY2(!jpeg.isEmpty(), qPrintable(problem));
        const auto pixel = QImage::fromData(jpeg, "JPEG").pixel(32, 32);
        QVERIFY2(qRed(pixel) > 245 && qGreen(pixel) > 245 && qBlue(pixel) > 245, qPrintable(QColor(pixel).name()));
    }

    // Qualities are tried from the highest down; the first that fits 1 MiB is kept.
    void theHighestQualityThatFitsIsKept_data()
    {
        QTest::addColumn<QImage>("image");
        QTest::addColumn<int>("quality");
        QImage plain(800, 600, QImage::Format_RGB32);
        plain.fill(QColor(200, 180, 40));
        QTest::newRow("small photo at 0.8") << plain << 80;
        QTest::newRow("grainy photo at 0.6") << grainyImage() << 60;
    }
    void theHighestQualityThatFitsIsKept()
    {
        QFETCH(QImage, image);
        QFETCH(int, quality);
        // The premise: the image is over the cap at every quality above the expected one.
        for (const int higher : {80, 60, 40}) {
            if (higher > quality)
                QVERIFY(encodeImage(image, "jpeg", higher).size() > photoCap);
        }
        const auto jpeg = importAndRead(encodeImage(image, "png"));
        QVERIFY2(!jpeg.isEmpty(), qPrintable(problem));
        QCOMPARE(jpegQuality(jpeg), quality);
    }

    void aPhotoTooDetailedForTheCapIsRefused()
    {
        const auto noise = harshNoise();
        QVERIFY(encodeImage(noise, "jpeg", 25).size() > photoCap);
        QCOMPARE(failureOfImport(encodeImage(noise, "png"), folder()),
                 QStringLiteral("This photo is too large. Choose a smaller image."));
        QCOMPARE(entriesOf(folder()), QStringList());
    }

    // What cannot be opened, or is too big to open safely, is refused with one sentence, and a claim
    // of a vast image before any decoder starts on it (a decoder that did would complain of the
    // missing data).
    void unopenableBytesAreRefused_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("text") << QByteArray("not an image at all");
        QTest::newRow("over 30 MiB") << encodeImage(twoHalves(QSize(8, 8)), "png") + QByteArray(31457280, '\0');
        QTest::newRow("header claims 30000 × 30000") << pngClaiming(30000, 30000);
        QTest::newRow("HEIF brand without boxes") << QByteArray("\0\0\0\x18"
                                                                "ftypheic\0\0\0\0mif1heic",
                                                                24);
    }
    void unopenableBytesAreRefused()
    {
        QFETCH(QByteArray, bytes);
        QTest::failOnWarning(QRegularExpression(QStringLiteral("libpng|image data")));
        QCOMPARE(failureOfImport(bytes, folder()),
                 QStringLiteral("This photo could not be opened. Choose another image."));
        QCOMPARE(entriesOf(folder()), QStringList());
    }

    // HEIC, as phones take photos, is opened with its stored rotation applied and scaled like any photo.
    void heicPhotosAreOpened_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::addColumn<int>("orientation");
        QTest::addColumn<QSize>("expected");
        QTest::addColumn<bool>("redOnTop");
        QTest::newRow("upright") << QSize(400, 200) << int(heif_orientation_normal) << QSize(400, 200) << false;
        QTest::newRow("turned a quarter")
            << QSize(400, 200) << int(heif_orientation_rotate_90_cw) << QSize(200, 400) << true;
        QTest::newRow("larger than the limit")
            << QSize(2400, 1200) << int(heif_orientation_normal) << QSize(2048, 1024) << false;
    }
    void heicPhotosAreOpened()
    {
        QFETCH(QSize, size);
        QFETCH(int, orientation);
        QFETCH(QSize, expected);
        QFETCH(bool, redOnTop);
        if (!heif_have_encoder_for_format(heif_compression_HEVC))
            QSKIP("This libheif has no HEVC encoder to make the sample with.");
        const auto heic = encodeHeic(twoHalves(size), heif_orientation(orientation));
        QVERIFY(!heic.isEmpty());

        const auto jpeg = importAndRead(heic);
        QVERIFY2(!jpeg.isEmpty(), qPrintable(problem));
        const auto photo = QImage::fromData(jpeg, "JPEG");
        QCOMPARE(photo.size(), expected);
        const int w = photo.width();
        const int h = photo.height();
        if (redOnTop) {
            QVERIFY(isReddish(photo.pixel(w / 2, h / 6)));
            QVERIFY(isBluish(photo.pixel(w / 2, h * 5 / 6)));
        } else {
            QVERIFY(isReddish(photo.pixel(w / 6, h / 2)));
            QVERIFY(isBluish(photo.pixel(w * 5 / 6, h / 2)));
        }
    }

    void backgroundImportsReturnTheRecordOrTheSentence()
    {
        const auto png = encodeImage(twoHalves(QSize(20, 10)), "png");
        const auto done = runToEnd(ChatAttachment::importPhotoInBackground(png));
        QVERIFY(done.finished);
        QVERIFY(done.value);
        QVERIFY(!done.value->filename);
        QVERIFY(ChatAttachment::storedData(done.value->id, std::nullopt));

        const auto refused = runToEnd(ChatAttachment::importPhotoInBackground(QByteArray("junk"), folder()));
        QVERIFY(refused.finished);
        QVERIFY(refused.error);
        QCOMPARE(refused.error->localizedDescription(),
                 QStringLiteral("This photo could not be opened. Choose another image."));
    }
};

QUILLMAR_TEST(PhotoImportTest)
#include "PhotoImportTest.moc"

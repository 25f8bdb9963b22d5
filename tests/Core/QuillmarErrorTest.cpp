#include "Core/QuillmarError.h"

#include "TestRegistry.h"

#include <QTest>

class QuillmarErrorTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void aFailureWithoutTextStillSaysSomething_data()
    {
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("described");
        QTest::newRow("its own sentence") << QStringLiteral("Pair again.") << QStringLiteral("Pair again.");
        QTest::newRow("empty") << QString()
                               << QStringLiteral("The operation couldn\u2019t be completed. (Quillmar error 7.)");
        QTest::newRow("blank") << QStringLiteral(" \n")
                               << QStringLiteral("The operation couldn\u2019t be completed. (Quillmar error 7.)");
    }

    void aFailureWithoutTextStillSaysSomething()
    {
        QFETCH(QString, message);
        QFETCH(QString, described);
        QCOMPARE(describeError(QuillmarError(QStringLiteral("Quillmar"), 7, message)), described);
        QCOMPARE(describeError(std::make_exception_ptr(QuillmarError(QStringLiteral("Quillmar"), 7, message))),
                 described);
    }
};

QUILLMAR_TEST(QuillmarErrorTest)
#include "QuillmarErrorTest.moc"

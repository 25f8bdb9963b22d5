#pragma once

// A strict pull reader over JSON text, for replies too large to build as a document first: the caller
// walks to the values it wants and skips the rest. Every byte is still checked, so text that
// QJsonDocument refuses is refused here too (`finish` tells), as are the few loose forms it lets through:
// a raw control character or an unknown escape in a string, a number such as "1." or ".5".

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QVarLengthArray>

#include <optional>

class JsonReader
{
public:
    enum class Kind { Object, Array, String, Number, Bool, Null, Invalid };

    explicit JsonReader(QByteArrayView json);

    // The kind of the next value; Invalid after a failure or where no value can start.
    Kind peek();

    // An object: enter it, then read one value after each member until nextMember is false. The key
    // lasts until the next call.
    bool enterObject();
    bool nextMember(QByteArrayView &key);
    // An array: enter it, then read one value after each element until nextElement is false.
    bool enterArray();
    bool nextElement();

    // The next value when it is a string; any other value is skipped and reads as nothing.
    std::optional<QString> readString();
    // The same, with every other value read as empty text.
    QString readText() { return readString().value_or(QString()); }
    void skip();

    // Whether the whole text was one well-formed value, with nothing but white space after it.
    bool finish();

private:
    void fail() { m_failed = true; }
    void skipSpace();
    bool enter(char open);
    bool next(char close);
    // From the opening quote: checks the string and finds its end. Sets whether it holds escapes.
    bool scanString(qsizetype &end, bool &escaped);
    QString decodeString(qsizetype begin, qsizetype end) const;
    bool scanNumber();
    bool scanLiteral(QByteArrayView literal);
    bool scanUtf8();

    QByteArrayView m_text;
    qsizetype m_at = 0;
    bool m_failed = false;
    // Per open container: whether no member or element has been read yet.
    QVarLengthArray<bool, 16> m_first;
    QByteArray m_key;
};

#pragma once

// Companion app folders as the payload check reads them: "Quillmar.app/Info.plist" in a folder.

#include <QDir>
#include <QFile>
#include <QString>
#include <QStringList>

struct AppInfo
{
    QString identifier = QStringLiteral("com.brennock.Quillmar");
    QStringList platforms = {QStringLiteral("iPhoneOS")};
    QString version = QStringLiteral("1.4");
    QString build = QStringLiteral("41");
};

inline QString escaped(const QString &text)
{
    return text.toHtmlEscaped();
}

// An XML property list of the app's keys; an empty value leaves its key out.
inline QByteArray infoPlist(const AppInfo &info)
{
    QString body;
    auto text = [&body](const char *key, const QString &value) {
        if (!value.isEmpty())
            body += QStringLiteral("<key>%1</key><string>%2</string>\n").arg(QLatin1StringView(key), escaped(value));
    };
    text("CFBundleIdentifier", info.identifier);
    text("CFBundleShortVersionString", info.version);
    text("CFBundleVersion", info.build);
    body += QStringLiteral("<key>CFBundleSupportedPlatforms</key><array>");
    for (const auto &platform : info.platforms)
        body += QStringLiteral("<string>%1</string>").arg(escaped(platform));
    body += QStringLiteral("</array>\n");
    return QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                          "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
                          "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
                          "<plist version=\"1.0\"><dict>\n%1</dict></plist>\n")
        .arg(body)
        .toUtf8();
}

// Writes "<folder>/Quillmar.app/Info.plist" and gives the folder.
inline QString writePayload(const QString &folder, const AppInfo &info = {}, const QByteArray &bytes = {})
{
    QDir().mkpath(QDir(folder).filePath(QStringLiteral("Quillmar.app")));
    QFile file(QDir(folder).filePath(QStringLiteral("Quillmar.app/Info.plist")));
    file.open(QIODevice::WriteOnly | QIODevice::Truncate);
    file.write(bytes.isEmpty() ? infoPlist(info) : bytes);
    return folder;
}

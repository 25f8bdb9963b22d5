#pragma once

#include <QString>
#include <QUrl>

// The product's own settings: its name and wordmark, the publisher's addresses and the running
// build's version. Kept in one place so that the About window, the privacy sheet and the main
// window's header never disagree.
namespace ProductInfo {

QString name();
// The wordmark splits the name into two runs, the second drawn amber; the About window and the
// main window's header both split it here.
QString wordmarkLeading();
QString wordmarkTrailing();

// The version and build number that this program was built with; empty when the build gave none.
QString version();
QString build();
// "Version <version> · Build <build>", with "Unknown" in place of a missing value.
QString versionLine(const QString &version, const QString &build);
QString versionLine();

QString publisherName();
QString publisherDomain();
// The root page of the publisher's site, ending in "/".
QUrl publisherSite();
QUrl publisherPrivacyPage();
QString publisherSupportAddress();
// A new mail to the support address; the About window's carries a subject, the privacy sheet's none.
QUrl supportMail(bool withSubject);
QString copyrightLine();

QUrl openAIPrivacyPolicy();
QUrl tailscalePrivacyPolicy();

} // namespace ProductInfo

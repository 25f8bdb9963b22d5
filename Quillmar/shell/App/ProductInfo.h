#pragma once

#include <QString>
#include <QUrl>

// The product's own settings: the publisher's addresses and the running build's version, kept in
// one place so that the About window and the privacy sheet never disagree.
namespace ProductInfo {

// The version and build number that this program was built with; empty when the build gave none.
QString version();
QString build();
// "Version <version> · Build <build>", with "Unknown" in place of a missing value.
QString versionLine(const QString &version, const QString &build);
QString versionLine();

// The signed update feed's address and its minisign public key; empty unless the build sets them.
QString updateFeedURL();
QString updatePublicKey();

// The reverse-domain name that names the app's own data folders.
QString identifier();
// The bundle identifier that Apple knows the app by: the topic of its pushes and the name its signing
// keys are made for. The companion iPhone app's builds carry it, and "<it>.Client" with it.
QString bundleIdentifier();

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

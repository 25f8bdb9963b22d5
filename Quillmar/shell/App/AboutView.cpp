#include "App/AboutView.h"

#include "App/ProductInfo.h"
#include "Kit/Card.h"
#include "Kit/ScreenBar.h"
#include "Kit/Theme.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace {
QLabel *centred(QLabel *label)
{
    label->setAlignment(Qt::AlignHCenter);
    label->setWordWrap(true);
    return label;
}
} // namespace

AboutView::AboutView(QWidget *parent) : InfoSheet(tr("About Quillmar"), {460, 640}, {520, 740}, parent)
{
    bar()->addDoneButton();
    setColumn({.maximumWidth = 550, .inset = 24, .spacing = 20, .centred = true});
    auto *column = columnWidget();

    auto *brand = new QLabel(column);
    brand->setObjectName(QStringLiteral("brandMark"));
    brand->setPixmap(brandMark(112, devicePixelRatioF()));
    brand->setAlignment(Qt::AlignHCenter);
    addPart(brand);

    auto *identity = new QVBoxLayout;
    identity->setSpacing(7);
    // The wordmark's two runs are our own constant text, so rich text is safe here.
    auto *wordmark = new QLabel(column);
    wordmark->setObjectName(QStringLiteral("wordmark"));
    wordmark->setTextFormat(Qt::RichText);
    wordmark->setText(QStringLiteral("<span style=\"color:#ffffff\">%1</span><span style=\"color:%3\">%2</span>")
                          .arg(Theme::wordmarkLeading().toHtmlEscaped(), Theme::wordmarkTrailing().toHtmlEscaped(),
                               Theme::amberColor().name()));
    wordmark->setFont(Theme::largeTitleFont());
    wordmark->setAlignment(Qt::AlignHCenter);
    identity->addWidget(wordmark);
    identity->addWidget(centred(Theme::secondaryLabel(tr("Your coding workspace on your own computers, connected."),
                                                      Theme::subheadlineFont())));
    auto *version = centred(Theme::label(ProductInfo::versionLine(), Theme::calloutFont(), Theme::amberColor()));
    version->setObjectName(QStringLiteral("versionLine"));
    version->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    identity->addWidget(version);
    identity->addWidget(centred(Theme::secondaryLabel(tr("Full host + client for Linux"), Theme::captionFont())));
    addPart(identity);

    auto *publisher = new Card(column);
    publisher->setObjectName(QStringLiteral("publisherCard"));
    publisher->setCornerRadius(16);
    publisher->contentLayout()->setContentsMargins(20, 20, 20, 20);
    publisher->contentLayout()->setSpacing(9);
    publisher->addWidget(centred(Theme::label(ProductInfo::publisherName(), Theme::headlineFont())));
    publisher->addWidget(centred(Theme::secondaryLabel(tr("Independent software development"), Theme::captionFont())));
    publisher->addWidget(
        centred(Theme::link(ProductInfo::publisherDomain(), ProductInfo::publisherSite(), QApplication::font())));
    publisher->addWidget(centred(
        Theme::link(ProductInfo::publisherSupportAddress(), ProductInfo::supportMail(true), QApplication::font())));
    addPart(publisher);

    addPart(centred(Theme::paragraph(
        tr("Connect to your own computers to continue project chats, review requests and follow work over your private "
           "Tailscale network. Agent work runs on your paired computer using its existing Codex account."),
        Theme::calloutFont())));

    auto *links = new QHBoxLayout;
    links->setSpacing(22);
    links->addStretch(1);
    links->addWidget(Theme::link(tr("Support"), ProductInfo::publisherSite(), Theme::calloutFont()));
    links->addWidget(Theme::link(tr("Privacy policy"), ProductInfo::publisherPrivacyPage(), Theme::calloutFont()));
    links->addStretch(1);
    addPart(links);

    addPart(centred(Theme::secondaryLabel(
        tr("Quillmar is an independent application. It is not affiliated with, endorsed by or produced by OpenAI. "
           "ChatGPT and Codex are third-party products."),
        Theme::captionFont())));
    addPart(centred(Theme::secondaryLabel(ProductInfo::copyrightLine(), Theme::caption2Font())));
}

QWidget *AboutView::createWindow()
{
    auto *window = new AboutView;
    window->setWindowTitle(tr("About Quillmar"));
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->resize(window->sizeHint());
    return window;
}

QPixmap AboutView::brandMark(int size, qreal devicePixelRatio)
{
    const int pixels = qRound(size * devicePixelRatio);
    QPixmap result(pixels, pixels);
    result.fill(Qt::transparent);
    const QImage source(QStringLiteral(":/BrandMark.png"));
    if (!source.isNull()) {
        QPainter painter(&result);
        painter.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
        QPainterPath clip;
        const qreal radius = 24 * devicePixelRatio;
        clip.addRoundedRect(QRectF(0, 0, pixels, pixels), radius, radius);
        painter.setClipPath(clip);
        const QImage fitted = source.scaled(pixels, pixels, Qt::KeepAspectRatio, Qt::SmoothTransformation);
        painter.drawImage(QPointF((pixels - fitted.width()) / 2.0, (pixels - fitted.height()) / 2.0), fitted);
    }
    result.setDevicePixelRatio(devicePixelRatio);
    return result;
}

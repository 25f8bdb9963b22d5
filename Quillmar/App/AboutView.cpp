#include "App/AboutView.h"

#include "App/Card.h"
#include "App/ProductInfo.h"
#include "App/ScreenBar.h"
#include "App/ScreenText.h"
#include "App/Theme.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QVBoxLayout>

namespace {
QLabel *centred(QLabel *label)
{
    label->setAlignment(Qt::AlignHCenter);
    label->setWordWrap(true);
    return label;
}
} // namespace

AboutView::AboutView(QWidget *parent) : QWidget(parent)
{
    setMinimumSize(460, 640);
    Theme::preferDark(this);
    Theme::useWindowBackground(this);

    auto *bar = new ScreenBar(tr("About Quillmar"), this);
    bar->addDoneButton();

    auto *content = new QWidget;
    Theme::useWindowBackground(content);
    auto *column = new QWidget(content);
    column->setMaximumWidth(550);
    auto *parts = new QVBoxLayout(column);
    parts->setContentsMargins(24, 24, 24, 24);
    parts->setSpacing(20);

    auto *brand = new QLabel(column);
    brand->setObjectName(QStringLiteral("brandMark"));
    brand->setPixmap(brandMark(112, devicePixelRatioF()));
    brand->setAlignment(Qt::AlignHCenter);
    parts->addWidget(brand);

    auto *identity = new QVBoxLayout;
    identity->setSpacing(7);
    // The wordmark's two runs are our own constant text, so rich text is safe here.
    auto *wordmark = new QLabel(column);
    wordmark->setObjectName(QStringLiteral("wordmark"));
    wordmark->setTextFormat(Qt::RichText);
    wordmark->setText(QStringLiteral("<span style=\"color:#ffffff\">%1</span><span style=\"color:%3\">%2</span>")
                          .arg(Theme::wordmarkLeading().toHtmlEscaped(), Theme::wordmarkTrailing().toHtmlEscaped(),
                               Theme::amberColor().name()));
    wordmark->setFont(ScreenText::largeTitleFont());
    wordmark->setAlignment(Qt::AlignHCenter);
    identity->addWidget(wordmark);
    identity->addWidget(centred(
        ScreenText::secondaryLabel(tr("Your Mac coding workspace, connected."), ScreenText::subheadlineFont())));
    auto *version =
        centred(ScreenText::label(ProductInfo::versionLine(), ScreenText::calloutFont(), Theme::amberColor()));
    version->setObjectName(QStringLiteral("versionLine"));
    version->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    identity->addWidget(version);
    identity->addWidget(centred(ScreenText::secondaryLabel(tr("Full Mac host + client"), Theme::captionFont())));
    parts->addLayout(identity);

    auto *publisher = new Card(column);
    publisher->setObjectName(QStringLiteral("publisherCard"));
    publisher->setCornerRadius(16);
    publisher->contentLayout()->setContentsMargins(20, 20, 20, 20);
    publisher->contentLayout()->setSpacing(9);
    publisher->addWidget(centred(ScreenText::label(ProductInfo::publisherName(), ScreenText::headlineFont())));
    publisher->addWidget(
        centred(ScreenText::secondaryLabel(tr("Independent software development"), Theme::captionFont())));
    publisher->addWidget(
        centred(ScreenText::link(ProductInfo::publisherDomain(), ProductInfo::publisherSite(), QApplication::font())));
    publisher->addWidget(centred(ScreenText::link(ProductInfo::publisherSupportAddress(),
                                                  ProductInfo::supportMail(true), QApplication::font())));
    parts->addWidget(publisher);

    parts->addWidget(centred(ScreenText::paragraph(
        tr("Connect to your own Macs to continue project chats, review requests and follow work over your private "
           "Tailscale network. Agent work runs on your paired Mac using its existing Codex account."),
        ScreenText::calloutFont())));

    auto *links = new QHBoxLayout;
    links->setSpacing(22);
    links->addStretch(1);
    links->addWidget(ScreenText::link(tr("Support"), ProductInfo::publisherSite(), ScreenText::calloutFont()));
    links->addWidget(
        ScreenText::link(tr("Privacy policy"), ProductInfo::publisherPrivacyPage(), ScreenText::calloutFont()));
    links->addStretch(1);
    parts->addLayout(links);

    parts->addWidget(centred(ScreenText::secondaryLabel(
        tr("Quillmar is an independent application. It is not affiliated with, endorsed by or produced by OpenAI. "
           "ChatGPT and Codex are third-party products."),
        Theme::captionFont())));
    parts->addWidget(centred(ScreenText::secondaryLabel(ProductInfo::copyrightLine(), Theme::caption2Font())));
    parts->addStretch(1);

    auto *centre = new QHBoxLayout(content);
    centre->setContentsMargins(0, 0, 0, 0);
    centre->addStretch(1);
    centre->addWidget(column, 100);
    centre->addStretch(1);

    auto *scroll = new QScrollArea(this);
    scroll->setWidget(content);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    Theme::useWindowBackground(scroll->viewport());

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(bar);
    layout->addWidget(scroll, 1);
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

#include "Downloads/AppStoreDetails.h"

#include "BridgeClient/BridgeClient.h"
#include "Downloads/AppStoreDetailsModel.h"
#include "Downloads/StoreAppIcon.h"
#include "Kit/FormSection.h"
#include "Kit/Icons.h"
#include "Kit/ScreenBar.h"
#include "Kit/Theme.h"

#include <QApplication>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QShowEvent>
#include <QVBoxLayout>

namespace {
QLabel *plain(const QString &text, const QFont &font, const QColor &color = {}, const char *name = nullptr)
{
    auto *label = Theme::label(text, font, color);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    if (name)
        label->setObjectName(QLatin1String(name));
    return label;
}

// A row with its label on the leading edge and its value on the trailing edge.
QWidget *labelledRow(const QString &label, QLabel *value)
{
    auto *row = new QWidget;
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(plain(label, QApplication::font()));
    layout->addStretch(1);
    value->setWordWrap(false);
    value->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    value->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(value);
    return row;
}
} // namespace

AppStoreDetails::AppStoreDetails(QWidget *over, BridgeClient *remote, const QJsonObject &app, bool iOS, Action action,
                                 LinksFactory links)
    : Sheet(over, QString()), m_model(new AppStoreDetailsModel(remote, app, iOS, std::move(action), this)),
      m_links(std::move(links))
{
    setObjectName(QStringLiteral("AppStoreDetails"));
    setWindowTitle(m_model->text(u"name"));
    setMinimumSize(520, 560);
    auto *bar = new ScreenBar(m_model->text(u"name"));
    bar->addDoneButton();
    addWidget(bar);

    auto *form = new Form;
    addWidget(form);

    // Overview.
    auto *overview = form->addSection();
    auto *header = new QWidget;
    auto *headerRow = new QHBoxLayout(header);
    headerRow->setContentsMargins(0, 8, 0, 8);
    headerRow->setSpacing(16);
    if (iOS) {
        auto *symbol = new QLabel;
        symbol->setFixedSize(64, 64);
        symbol->setAlignment(Qt::AlignCenter);
        symbol->setPixmap(Icons::symbol(QStringLiteral("app.fill"), Theme::blueColor()).pixmap(48, 48));
        headerRow->addWidget(symbol);
    } else {
        headerRow->addWidget(new StoreAppIcon(remote, m_model->text(u"icon")));
    }
    auto *lines = new QVBoxLayout;
    lines->setSpacing(5);
    auto titleFont = Theme::title2Font();
    titleFont.setBold(true);
    lines->addWidget(plain(m_model->text(u"name"), titleFont, {}, "name"));
    lines->addWidget(plain(m_model->text(u"projectName"), QApplication::font(), Theme::secondaryTextColor()));
    lines->addWidget(plain(m_model->kindLine(), Theme::captionFont(), Theme::amberColor(), "kind"));
    headerRow->addLayout(lines, 1);
    overview->addRow(header);
    auto *description = plain(m_model->description(), QApplication::font(), {}, "description");
    description->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    overview->addRow(description);
    overview->addRow(labelledRow(QStringLiteral("Hosting computer"),
                                 plain(remote ? remote->machineName() : QString(), QApplication::font())));
    overview->addRow(
        labelledRow(QStringLiteral("App identifier"), plain(m_model->text(u"bundleIdentifier"), QApplication::font())));
    if (!m_model->requirement().isEmpty())
        overview->addRow(labelledRow(QStringLiteral("Requires macOS"),
                                     plain(m_model->requirement(), QApplication::font(), {}, "requirement")));

    // Versions.
    auto *versions = form->addSection(QStringLiteral("Available versions"));
    m_picker = new QComboBox;
    m_picker->setObjectName(QStringLiteral("versionPicker"));
    m_picker->setAccessibleName(QStringLiteral("Version"));
    const auto all = m_model->versions();
    for (int position = 0; position < all.size(); ++position)
        m_picker->addItem(m_model->versionLabel(position));
    auto *pickerRow = new QWidget;
    auto *pickerLayout = new QHBoxLayout(pickerRow);
    pickerLayout->setContentsMargins(0, 0, 0, 0);
    pickerLayout->addWidget(plain(QStringLiteral("Version"), QApplication::font()));
    pickerLayout->addStretch(1);
    pickerLayout->addWidget(m_picker);
    versions->addRow(pickerRow);
    m_buildDate = plain(QString(), QApplication::font(), {}, "buildDate");
    m_buildDateRow = labelledRow(QStringLiteral("Build date"), m_buildDate);
    versions->addRow(m_buildDateRow);
    m_warning = plain(QStringLiteral("Older apps may not support data created by newer versions. Keep a backup before "
                                     "installing an older build."),
                      Theme::captionFont(), Theme::amberColor(), "downgradeWarning");
    versions->addRow(m_warning);
    m_button = new QPushButton(iOS ? QStringLiteral("Create distribution link for this version")
                                   : QStringLiteral("Download this version"));
    m_button->setObjectName(QStringLiteral("versionButton"));
    connect(m_button, &QPushButton::clicked, m_model, &AppStoreDetailsModel::performAction);
    versions->addRow(m_button);
    m_note = plain(QString(), Theme::captionFont(), Theme::amberColor(), "distributionNote");
    versions->addRow(m_note);

    if (iOS && m_links) {
        auto *section = form->addSection(QStringLiteral("Distribution links for selected version"));
        auto *holder = new QWidget;
        m_linksHolder = new QVBoxLayout(holder);
        m_linksHolder->setContentsMargins(0, 0, 0, 0);
        section->addRow(holder);
    }

    // Two versions with one versionID cannot be told apart: either entry chooses the first of them.
    connect(m_picker, &QComboBox::activated, this, [this](int position) {
        m_model->setSelected(m_model->versions().value(position).value(QStringLiteral("versionID")).toString());
    });
    connect(m_model, &AppStoreDetailsModel::selectedChanged, this, &AppStoreDetails::showSelection);
    connect(m_model, &AppStoreDetailsModel::connectedChanged, this, &AppStoreDetails::showSelection);
    connect(m_model, &AppStoreDetailsModel::dismissRequested, this, &QDialog::accept);
    showSelection();
}

void AppStoreDetails::showEvent(QShowEvent *event)
{
    Sheet::showEvent(event);
    if (!event->spontaneous())
        m_model->selectLatest();
}

void AppStoreDetails::showSelection()
{
    const auto all = m_model->versions();
    const auto version = m_model->selectedVersion();
    m_picker->setCurrentIndex(std::max(0, int(all.indexOf(version))));
    const auto date = m_model->buildDate();
    m_buildDateRow->setVisible(date.has_value());
    if (date)
        m_buildDate->setText(QLocale().toString(*date, QLocale::ShortFormat));
    m_warning->setVisible(m_model->showsDowngradeWarning());
    m_button->setEnabled(m_model->actionEnabled());
    const auto note = m_model->distributionNote();
    m_note->setVisible(note.has_value());
    m_note->setText(note.value_or(QString()));
    if (m_linksHolder) {
        const auto id = version.value(QStringLiteral("versionID")).toString();
        if (!m_linksList || m_linksList->property("versionID").toString() != id) {
            delete m_linksList;
            m_linksList = m_links(m_model->app(), version);
            if (m_linksList) {
                m_linksList->setProperty("versionID", id);
                m_linksHolder->addWidget(m_linksList);
            }
        }
    }
}

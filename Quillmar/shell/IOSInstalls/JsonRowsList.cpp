#include "IOSInstalls/JsonRowsList.h"

#include "Core/Json.h"
#include "IOSInstalls/OtherIOSInstallerModel.h"
#include "Kit/Icons.h"
#include "Kit/Theme.h"

#include <QAbstractItemModel>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>

JsonRowsList::JsonRowsList(QAbstractItemModel *model, Make make, Fill fill, QWidget *parent)
    : QWidget(parent), m_model(model), m_make(std::move(make)), m_fill(std::move(fill)), m_column(new QVBoxLayout(this))
{
    m_column->setContentsMargins(0, 0, 0, 0);
    m_column->setSpacing(10);
    connect(model, &QAbstractItemModel::rowsInserted, this,
            [this](const QModelIndex &, int first, int last) { insert(first, last); });
    connect(model, &QAbstractItemModel::rowsRemoved, this, [this](const QModelIndex &, int first, int last) {
        for (int row = last; row >= first; --row)
            delete m_rows.takeAt(row);
    });
    connect(model, &QAbstractItemModel::dataChanged, this,
            [this](const QModelIndex &topLeft, const QModelIndex &bottomRight) {
                for (int row = topLeft.row(); row <= bottomRight.row() && row < m_rows.size(); ++row)
                    m_fill(m_rows.at(row), objectAt(row));
            });
    connect(model, &QAbstractItemModel::modelReset, this, &JsonRowsList::rebuild);
    connect(model, &QAbstractItemModel::layoutChanged, this, &JsonRowsList::rebuild);
    connect(model, &QAbstractItemModel::rowsMoved, this, &JsonRowsList::rebuild);
    insert(0, model->rowCount() - 1);
}

QJsonObject JsonRowsList::objectAt(int row) const
{
    return m_model ? m_model->index(row, 0).data(JsonRowsModel::ObjectRole).toJsonObject() : QJsonObject();
}

void JsonRowsList::insert(int first, int last)
{
    for (int row = first; row <= last; ++row) {
        auto *widget = m_make();
        m_rows.insert(row, widget);
        m_column->insertWidget(row, widget);
        m_fill(widget, objectAt(row));
    }
}

void JsonRowsList::rebuild()
{
    qDeleteAll(m_rows);
    m_rows.clear();
    if (m_model)
        insert(0, m_model->rowCount() - 1);
}

void JsonRowsList::refill()
{
    for (int row = 0; row < m_rows.size(); ++row)
        m_fill(m_rows.at(row), objectAt(row));
}

QString RowParts::text(const QJsonObject &object, QStringView key)
{
    return jsonString(object, key).value_or(QString());
}

QLabel *RowParts::line(const QFont &font, const QColor &color, const char *name)
{
    auto *label = Theme::label({}, font, color);
    label->setWordWrap(true);
    label->setObjectName(QLatin1String(name));
    return label;
}

QProgressBar *RowParts::spinner(const char *name)
{
    auto *progress = new QProgressBar;
    progress->setObjectName(QLatin1String(name));
    progress->setRange(0, 0);
    progress->setTextVisible(false);
    progress->setFixedSize(60, 6);
    return progress;
}

QWidget *RowParts::busyLine(const QString &text, const char *name)
{
    auto *holder = new QWidget;
    holder->setObjectName(QLatin1String(name));
    auto *row = new QHBoxLayout(holder);
    row->setContentsMargins(0, 0, 0, 0);
    row->addWidget(spinner("progress"));
    row->addWidget(Theme::label(text, Theme::captionFont()));
    row->addStretch(1);
    return holder;
}

QWidget *RowParts::offlineMark(const QString &text)
{
    auto *holder = new QWidget;
    holder->setObjectName(QStringLiteral("offline"));
    auto *row = new QHBoxLayout(holder);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(4);
    auto *symbol = new QLabel;
    symbol->setPixmap(Icons::symbol(QStringLiteral("wifi.slash"), Theme::amberColor()).pixmap(14, 14));
    row->addWidget(symbol);
    row->addWidget(Theme::label(text, Theme::captionFont(), Theme::amberColor()));
    holder->setAccessibleName(text);
    return holder;
}

QVBoxLayout *RowParts::column(QWidget *row, const char *name, int margin, int spacing)
{
    row->setObjectName(QLatin1String(name));
    auto *lines = new QVBoxLayout(row);
    lines->setContentsMargins(0, margin, 0, margin);
    lines->setSpacing(spacing);
    return lines;
}

void RowParts::setLine(QWidget *row, const char *name, const QString &text)
{
    row->findChild<QLabel *>(QLatin1String(name))->setText(text);
}

// The confirmation list before "Perform" deletes or moves files.
#include "ui/YesNoForm.h"

#include <QHBoxLayout>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextOption>
#include <QVBoxLayout>

namespace {
constexpr int kMinWidth = 462;
constexpr int kMinHeight = 115;
constexpr int kStartWidth = 640;
constexpr int kStartHeight = 360;
} // namespace

TYesNoForm::TYesNoForm(const QString& question, const QStringList& files, QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("YesNoForm"));
    setWindowTitle(QStringLiteral("Confirm"));
    setMinimumSize(kMinWidth, kMinHeight);
    resize(kStartWidth, kStartHeight);
    auto* layout = new QVBoxLayout(this);
    Memo = new QPlainTextEdit(this);
    Memo->setObjectName(QStringLiteral("Memo"));
    Memo->setReadOnly(true);
    // The question and every path read whole in the width the form has: a
    // line wraps at its spaces, and a path too long for a line breaks inside.
    Memo->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    Memo->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    Memo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // A name holding a line break stays on its own line, shown as a symbol.
    QStringList lines;
    lines.reserve(files.size());
    for (const QString& f : files)
        lines << QString(f).replace(u'\n', QChar(0x240A)).replace(u'\r', QChar(0x240D));
    Memo->setPlainText(question + QStringLiteral("\n\n") + lines.join(u'\n'));
    layout->addWidget(Memo);
    auto* row = new QHBoxLayout;
    row->addStretch();
    YesButton = new QPushButton(QStringLiteral("Yes"), this);
    YesButton->setObjectName(QStringLiteral("YesButton"));
    NoButton = new QPushButton(QStringLiteral("No"), this);
    NoButton->setObjectName(QStringLiteral("NoButton"));
    NoButton->setDefault(true);
    row->addWidget(YesButton);
    row->addWidget(NoButton);
    row->addStretch();
    layout->addLayout(row);
    connect(YesButton, &QPushButton::clicked, this, &QDialog::accept);
    connect(NoButton, &QPushButton::clicked, this, &QDialog::reject);
}

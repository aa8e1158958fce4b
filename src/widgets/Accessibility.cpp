#include "widgets/Accessibility.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QHash>
#include <QWidget>

namespace {

// Class names of our widgets and the roles that Qt cannot guess from their base class (it knows
// buttons, labels and fields; a QWidget we paint is to it a plain container).
const QHash<QString, QAccessible::Role>& roles() {
    static const QHash<QString, QAccessible::Role> table{
        {QStringLiteral("AlertView"), QAccessible::AlertMessage},
        {QStringLiteral("ActionSheet"), QAccessible::AlertMessage},
        {QStringLiteral("TableView"), QAccessible::List},
        {QStringLiteral("MessagePageView"), QAccessible::ListItem},
    };
    return table;
}

QAccessibleInterface* factory(const QString& className, QObject* object) {
    const auto role = roles().constFind(className);
    if (role == roles().constEnd() || !object || !object->isWidgetType()) return nullptr;
    return new QAccessibleWidget(static_cast<QWidget*>(object), *role);
}

}  // namespace

void Accessibility::install() {
    static bool installed = false;
    if (installed) return;
    installed = true;
    QAccessible::installFactory(factory);
}

void Accessibility::announce(QWidget* widget) {
    if (!widget || !QAccessible::isActive()) return;
    // AT-SPI learns of it from its showing state (Qt sends that as the widget shows); the alert
    // event is what the other platforms' bridges read.
    QAccessibleEvent event(widget, QAccessible::Alert);
    QAccessible::updateAccessibility(&event);
}

void Accessibility::focusItem(QWidget* item) {
    if (!item || !QAccessible::isActive()) return;
    QAccessibleEvent event(item, QAccessible::Focus);
    QAccessible::updateAccessibility(&event);
}

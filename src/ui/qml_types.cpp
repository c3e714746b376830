#include "ui/qml_types.h"

namespace qelo::qml {

void registerEnumerations()
{
    static const bool once = [] {
        qmlRegisterUncreatableMetaObject(qelo::staticMetaObject, "QeloUi", 1, 0, "Qelo",
                                         QStringLiteral("Qelo holds enumerations only"));
        return true;
    }();
    Q_UNUSED(once);
}

} // namespace qelo::qml

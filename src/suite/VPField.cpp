/*
 * Finds a lookup's connection: RemoteServer first, then the nearest ancestor with one as direct
 * child, else null.
 */
#include "suite/VPField.h"

TVPField::TVPField(QWidget* parent, const QString& name) : TSpeedButton(parent, name) {}

SDCOMConnection* TVPField::Conexion() const
{
    if (RemoteServer) return RemoteServer.data();
    for (QObject* o = parent(); o; o = o->parent())
        if (auto* c = o->findChild<SDCOMConnection*>(QString(), Qt::FindDirectChildrenOnly)) return c;
    return nullptr;
}

#pragma once
// Lookup-field button. It holds the description of one lookup (statement lines SQL, the
// column names wanted in Variables, caption Titulo, column titles Titulos) and the list that
// receives the chosen row's values (Valores); OnClick runs the lookup.
#include "platform/Buttons.h"
#include "suite/SDCOMConnection.h"
#include <QPointer>

class TVPField : public TSpeedButton {
    Q_OBJECT
public:
    explicit TVPField(QWidget* parent, const QString& name = QString());

    TStringList SQL;
    TStringList Variables;
    TStringList Valores;
    TStringList Destino;
    TStringList Titulos;
    QString Titulo;
    QString DataBaseName;  // connection alias of the layouts ("DBVelmora")

    // The connection the lookup's dataset reaches its server through: RemoteServer when set,
    // else the connection component of the nearest owner that has one (the form's).
    QPointer<SDCOMConnection> RemoteServer;
    SDCOMConnection* Conexion() const;
};

#pragma once
// Ties labels of a report form to the suite's field help: each registered label gets a
// program and a pair of help keys; applying asks the application server for the programs'
// help paths and hands them to the form's help component.
#include "platform/Controls.h"
#include <QObject>
#include <QPointer>
#include <QVector>
#include <memory>
#include <vector>

#include "suite/VInfoAyuda.h"

class TEtiquetas {
public:
    QString Programa() const { return FPrograma; }
    void setPrograma(const QString& v) { FPrograma = v; }
    QString LlaveDestino() const { return FLlaveDestino; }
    void setLlaveDestino(const QString& v) { FLlaveDestino = v; }
    QString LlaveOrigen() const { return FLlaveOrigen; }
    void setLlaveOrigen(const QString& v) { FLlaveOrigen = v; }
    TLabel* Objeto() const { return FObjeto; }
    void setObjeto(TLabel* v) { FObjeto = v; }

private:
    QString FPrograma;
    QString FLlaveDestino;
    QString FLlaveOrigen;
    TLabel* FObjeto = nullptr;  // not owned
};

class TcvPermisosLabels : public QObject {
    Q_OBJECT
public:
    explicit TcvPermisosLabels(QObject* AOwner);
    ~TcvPermisosLabels() override;

    static TcvPermisosLabels* Init(QObject* AOwner);

    bool ValidaFocusControl() const { return FValidaFocusControl; }
    void setValidaFocusControl(bool v) { FValidaFocusControl = v; }

    TcvPermisosLabels* SetValidaFocusControl(bool Value);
    TcvPermisosLabels* setLabel(TLabel* pObjeto, const QString& pStPrograma, const QString& pStLlaveOrigen,
                                const QString& pStLlaveDestino);
    TcvPermisosLabels* AsignarPermisos(QWidget* pForma, TVInfoAyuda* pVInfoAyuda);

    int Count() const { return static_cast<int>(FlstLabels.size()); }
    const TEtiquetas& Items(int i) const { return *FlstLabels.at(i); }

private:
    void ValidarFocusControl();
    Variant ObtenerProgramas() const;
    TArrayOfObject ObtenerEtiquetas() const;

    std::vector<std::unique_ptr<TEtiquetas>> FlstLabels;
    bool FValidaFocusControl = false;
};

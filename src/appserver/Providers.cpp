#include "appserver/Providers.h"

namespace appserver {

namespace {

QString joinLines(std::initializer_list<const char*> lines)
{
    QStringList out;
    for (const char* l : lines) out << QString::fromUtf8(l);
    return out.join(QLatin1Char('\n'));
}

// The report's providers read the payroll tables; the base form's ones their own table.
// None reaches the server's users and grants.
QStringList payrollTables()
{
    return {QStringLiteral("NM_ACUMU"), QStringLiteral("NM_CONTR"), QStringLiteral("NM_CONCE"),
            QStringLiteral("NM_PROTO"), QStringLiteral("NM_TPROT"), QStringLiteral("SO_AREAS"),
            QStringLiteral("NM_EPARC"), QStringLiteral("NM_PARAM"), QStringLiteral("NM_PROPA")};
}

QVector<ProviderEntry> build()
{
    const QStringList payroll = payrollTables();
    QVector<ProviderEntry> p;
    // Apprentice contracts with accumulations of the prototype's concepts in a period.
    p.push_back({QStringLiteral("DtsPZapel"),
                 joinLines({"SELECT DISTINCT B.COD_EMPL, B.NRO_CONT, B.FEC_INGR, B.FEC_VENC, B.IND_ACTI, B.COD_AREA, B.TIP_CONT",
                        "FROM NM_ACUMU A, NM_CONTR B", "WHERE B.COD_EMPR = A.COD_EMPR", "AND B.COD_EMPL = A.COD_EMPL",
                        "AND B.NRO_CONT = A.NRO_CONT", "AND A.FEC_FINA >= :PDTFEC_INIC", "AND A.FEC_FINA <= :PDTFEC_FINA",
                        "AND B.TIP_CONT = 'S'", "AND (B.IND_ACTI = 'A' OR IND_ACTI = 'I')", "AND A.COD_CONC IN(SELECT COD_CONC",
                        "FROM NM_PROTO", "WHERE COD_EMPR = :PSMCOD_EMPR AND COD_PROT = :PSMCOD_PROT)"}),
                 payroll});
    // Name of one area.
    p.push_back({QStringLiteral("DtsPSoAreas"),
                 joinLines({"select nom_area", "from so_areas", "where  cod_empr = :pcod_empr", "and cod_area = :pcod_area"}),
                 payroll});
    // Apprentice quota of a company.
    p.push_back({QStringLiteral("DtsPNmEparc"), joinLines({"select cuo_miob", "from nm_eparc", "where cod_empr = :PCODEMPR "}),
                 payroll});
    // Legal monthly minimum wage of a company.
    p.push_back({QStringLiteral("DtsPNmParam"), joinLines({"select sal_minl", "from nm_param", "where cod_empr = :PCODEMPR "}),
                 payroll});
    // One liquidation prototype.
    p.push_back({QStringLiteral("DtsPNmTprot"),
                 joinLines({"SELECT COD_PROT, NOM_PROT", "FROM NM_TPROT", "WHERE COD_EMPR = :PCODEMPR", "AND COD_PROT = :PCODPROT"}),
                 payroll});
    // Statements built by the client at run time (totals, day counts, lookups): no default.
    p.push_back({QStringLiteral("DtsPTemporal"), QString(), payroll});
    // Fixed-term contracts of an area.
    p.push_back({QStringLiteral("DtsPSumAre"),
                 joinLines({"SELECT * FROM NM_CONTR", "WHERE COD_EMPR = :P_COD_EMPR", "AND TIP_CONT = 'F'",
                        "AND (IND_ACTI = 'A' OR (IND_ACTI = 'I' AND FEC_VENC >= :P_FECHA_INI AND FEC_VENC <= :P_FECHA_FIN))",
                        "AND COD_AREA = :P_COD_AREA"}),
                 payroll});
    // Provision liquidations.
    p.push_back({QStringLiteral("DtsPNmPropa"),
                 joinLines({"select cod_prov", "from nm_propa", "where cod_empr = :PCODEMPR", "and cod_prov = :PCODPROV",
                        "and fec_liqu = :PFECLIQU"}),
                 payroll});
    // The accumulations a day count of the report sums (one per row, with the days the row
    // adds: its quantity divided by 8), under the day count's own conditions.
    p.push_back({QStringLiteral("DtsPFilasDiasConcepto"),
                 joinLines({"SELECT A.COD_EMPL, B.NOM_EMPL, A.NRO_CONT, B.TIP_CONT, B.COD_AREA, A.COD_CONC, A.FEC_FINA,",
                        "       A.CAN_ACUM / 8.0 DIAS, A.VAL_ACUM", "FROM NM_ACUMU A, NM_CONTR B, NM_CONCE C",
                        "WHERE B.COD_EMPR = A.COD_EMPR", "AND B.COD_EMPL = A.COD_EMPL", "AND B.NRO_CONT = A.NRO_CONT",
                        "AND C.COD_EMPR = A.COD_EMPR", "AND C.COD_CONC = A.COD_CONC", "AND A.COD_EMPR = :PCOD_EMPR",
                        "AND B.TIP_CONT = 'S'", "AND C.TIP_CONC = :PTIP_CONC", "AND B.COD_GPRO IN (:PGRUPO1, :PGRUPO2)",
                        "AND A.FEC_FINA >= :PFEC_INIC AND A.FEC_FINA <= :PFEC_FINA",
                        "AND A.COD_CONC IN (SELECT COD_CONC FROM NM_PROTO WHERE COD_EMPR = :PCOD_EMPR AND COD_PROT = :PCOD_PROT)",
                        "ORDER BY A.COD_EMPL, A.NRO_CONT, A.COD_CONC, A.FEC_FINA"}),
                 payroll});
    // The accumulations an area's totals sum, under the totals' own conditions.
    p.push_back({QStringLiteral("DtsPFilasArea"),
                 joinLines({"SELECT A.COD_EMPL, B.NOM_EMPL, A.NRO_CONT, B.TIP_CONT, B.COD_AREA, A.COD_CONC, A.FEC_FINA,",
                        "       A.NUM_DIAS DIAS, A.VAL_ACUM", "FROM NM_ACUMU A",
                        "LEFT JOIN NM_CONTR B ON B.COD_EMPR = A.COD_EMPR AND B.COD_EMPL = A.COD_EMPL AND B.NRO_CONT = A.NRO_CONT",
                        "WHERE A.COD_EMPR = :PCOD_EMPR",
                        "AND A.COD_EMPL IN (SELECT COD_EMPL FROM NM_CONTR WHERE COD_EMPR = :PCOD_EMPR AND TIP_CONT = 'S'",
                        "                   AND (IND_ACTI = 'A' OR IND_ACTI = 'I') AND COD_AREA = :PCOD_AREA)",
                        "AND A.FEC_FINA >= :PFEC_INIC AND A.FEC_FINA <= :PFEC_FINA", "AND A.COD_CONC = :PCOD_CONC",
                        "ORDER BY A.COD_EMPL, A.NRO_CONT, A.COD_CONC, A.FEC_FINA"}),
                 payroll});
    // The base form's company row, logo included.
    p.push_back({QStringLiteral("DtsPGnEmpre"),
                 joinLines({"SELECT COD_EMPR, NOM_EMPR, NIT_EMPR, DIR_EMPR, TEL_EMPR, BMP_REPO", "FROM GN_EMPRE",
                        "WHERE COD_EMPR = :PCOD_EMPR"}),
                 {QStringLiteral("GN_EMPRE")}});
    // The suite's error texts.
    p.push_back({QStringLiteral("DtsPError"), joinLines({"SELECT COD_ERRO, DES_ERRO", "FROM GN_ERROR", "ORDER BY COD_ERRO"}),
                 {QStringLiteral("GN_ERROR")}});
    return p;
}

}  // namespace

const QVector<ProviderEntry>& providers()
{
    static const QVector<ProviderEntry> list = build();
    return list;
}

const ProviderEntry* findProvider(const QString& name)
{
    for (const ProviderEntry& p : providers())
        if (p.name.compare(name, Qt::CaseInsensitive) == 0) return &p;
    return nullptr;
}

}  // namespace appserver

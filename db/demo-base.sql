-- Reference data of the demo companies: what both the demo database and the generated
-- large databases start from. Logos, quotas and users are added by the admin tool or the
-- demo's own file.

INSERT INTO GN_EMPRE (COD_EMPR, NOM_EMPR, NIT_EMPR, DIR_EMPR, TEL_EMPR) VALUES
    (1, 'Textiles del Valle S.A.S.', '900.123.456-7', 'Calle 15 # 32-40, Cali', '(602) 485 1200'),
    (2, 'Servicios Andinos Ltda.', '830.045.678-1', 'Carrera 7 # 71-21, Bogotá', '(601) 317 4400');

INSERT INTO SO_AREAS (COD_EMPR, COD_AREA, NOM_AREA) VALUES
    (1, 10, 'Administración'),
    (1, 20, 'Producción'),
    (1, 30, 'Comercial'),
    (1, 40, 'Logística'),
    (1, 50, 'Diseño y Desarrollo'),
    (2, 10, 'Operaciones'),
    (2, 20, 'Administración y Finanzas'),
    (2, 30, 'Tecnología');

INSERT INTO NM_CONCE (COD_EMPR, COD_CONC, NOM_CONC, TIP_CONC, IND_DIAS) VALUES
    (1, 1, 'Apoyo de sostenimiento', 'I', 'S'),
    (1, 2, 'Auxilio de transporte', 'I', 'N'),
    (1, 3, 'Sueldo básico', 'I', 'S'),
    (1, 60, 'Ausencia no remunerada', 'E', 'S'),
    (1, 70, 'Aporte salud', 'E', 'N'),
    (2, 1, 'Apoyo de sostenimiento', 'I', 'S'),
    (2, 2, 'Auxilio de transporte', 'I', 'N'),
    (2, 3, 'Sueldo básico', 'I', 'S'),
    (2, 60, 'Ausencia no remunerada', 'E', 'S'),
    (2, 70, 'Aporte salud', 'E', 'N');

INSERT INTO NM_TPROT (COD_EMPR, COD_PROT, NOM_PROT) VALUES
    (1, 1, 'Nómina quincenal aprendices'),
    (1, 2, 'Nómina quincenal general'),
    (1, 3, 'Liquidación de contrato'),
    (2, 1, 'Nómina quincenal aprendices'),
    (2, 2, 'Nómina quincenal general');

INSERT INTO NM_PROTO (COD_EMPR, COD_PROT, COD_CONC) VALUES
    (1, 1, 1), (1, 1, 2), (1, 1, 60),
    (1, 2, 2), (1, 2, 3), (1, 2, 60), (1, 2, 70),
    (1, 3, 1), (1, 3, 3),
    (2, 1, 1), (2, 1, 2), (2, 1, 60),
    (2, 2, 2), (2, 2, 3), (2, 2, 60), (2, 2, 70);

INSERT INTO NM_PARAM (COD_EMPR, SAL_MINL, ANO_VIGE) VALUES
    (1, 1423500, 2025),
    (2, 1423500, 2025);

INSERT INTO NM_PROPA (COD_EMPR, COD_PROV, FEC_LIQU, NOM_PROV) VALUES
    (1, 1, '2025-03-31', 'Prima de servicios'),
    (1, 2, '2025-03-31', 'Cesantías'),
    (2, 1, '2025-03-31', 'Prima de servicios');

INSERT INTO GN_AYUDA (NOM_PROG, RUT_AYUD) VALUES
    ('VNmTprot', 'Nómina > Tablas > Prototipos de liquidación'),
    ('VNmConce', 'Nómina > Tablas > Conceptos'),
    ('VNmContr', 'Nómina > Movimientos > Contratos'),
    ('VZapel', 'Nómina > Reportes > Monetización aprendices');

INSERT INTO GN_ERROR (COD_ERRO, DES_ERRO) VALUES
    (1, 'Registro duplicado'),
    (2, 'El registro tiene movimientos asociados'),
    (3, 'Valor fuera del rango permitido'),
    (4, 'Campo obligatorio sin valor');

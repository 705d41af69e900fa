-- Contracts of the demo companies. The admin tool books their fortnightly liquidations
-- for January to March 2025; the rows at the end are the exceptions it cannot guess.

INSERT INTO NM_CONTR (COD_EMPR, COD_EMPL, NRO_CONT, NOM_EMPL, TIP_CONT, IND_ACTI, FEC_INGR, FEC_VENC, COD_AREA, COD_GPRO) VALUES
    (1, 1107045821, 'AP-2024-018', 'Laura Daniela Cifuentes Mora', 'S', 'A', '2024-08-05', '2025-08-04', 10, 6),
    (1, 1144187230, 'UN-2025-002', 'Juan Sebastián Ocampo Ríos',   'S', 'A', '2025-01-13', '2025-07-12', 10, 7),
    (1,   94512377, 'IN-2018-004', 'Carlos Alberto Mejía Paz',     'I', 'A', '2018-02-01', NULL,         10, 1),
    (1, 1006234118, 'AP-2024-022', 'Valentina Restrepo Gil',       'S', 'A', '2024-10-01', '2025-09-30', 20, 5),
    (1, 1112789456, 'AP-2024-020', 'Andrés Felipe Cárdenas Luna',  'S', 'I', '2024-09-16', '2025-03-15', 20, 6),
    (1, 1112789456, 'AP-2025-031', 'Andrés Felipe Cárdenas Luna',  'S', 'A', '2025-03-17', '2026-03-16', 20, 6),
    (1, 1193045672, 'AP-2025-007', 'Mariana López Zapata',         'S', 'A', '2025-02-03', '2026-02-02', 20, 5),
    (1, 1005876234, 'AP-2025-034', 'Kevin Alexis Grajales Soto',   'S', 'A', '2025-03-24', '2025-09-23', 20, 6),
    (1,   16789234, 'FI-2024-011', 'José Hernán Valencia Ruiz',    'F', 'A', '2024-06-01', '2025-05-31', 20, 1),
    (1, 1143998761, 'UN-2024-009', 'Daniela Muñoz Henao',          'S', 'A', '2024-11-05', '2025-11-04', 30, 7),
    (1, 1130654789, 'UN-2025-004', 'Santiago Ramírez Castaño',     'S', 'A', '2025-01-20', '2025-07-19', 30, 7),
    (1, 1007456123, 'AP-2024-027', 'Yeison Andrés Bedoya Marín',   'S', 'A', '2024-12-02', '2025-06-01', 40, 5),
    (1, 1118234567, 'AP-2024-015', 'Paula Andrea Trujillo Vélez',  'S', 'I', '2024-07-01', '2025-02-28', 40, 6),
    (1,   71234890, 'IN-2015-002', 'Luis Eduardo Arango Posada',   'I', 'A', '2015-03-02', NULL,         40, 1),
    (2, 1020456789, 'AP-2024-003', 'Camila Rojas Pérez',           'S', 'A', '2024-09-02', '2025-09-01', 10, 6),
    (2, 1032678901, 'UN-2025-001', 'Miguel Ángel Torres Quintero', 'S', 'A', '2025-02-17', '2025-08-16', 10, 7),
    (2, 1019234567, 'AP-2024-005', 'Natalia Gómez Suárez',         'S', 'A', '2024-10-15', '2025-04-14', 20, 5),
    (2,   52345678, 'IN-2012-001', 'Martha Lucía Díaz Rincón',     'I', 'A', '2012-05-02', NULL,         20, 1);

-- Two days of unpaid absence in the second fortnight of March.
INSERT INTO NM_ACUMU (COD_EMPR, COD_EMPL, NRO_CONT, COD_CONC, FEC_INIC, FEC_FINA, CAN_ACUM, NUM_DIAS, VAL_ACUM) VALUES
    (1, 1193045672, 'AP-2025-007', 60, '2025-03-16', '2025-03-31', 16, 2, 71175);

#pragma once
// The small company most of the module's tests run on: company 1 with its quota, minimum wage
// and two areas; prototype 100 (the apprentices' support, an unpaid absence) and prototype 7
// with no concepts; SENA apprentices (groups 5 and 6), an inactive one, a university intern (7)
// and a fixed-term worker, with February's and January's accumulations and carry-over days.
// Company 2 has only a name and one carry-over row. Tests add what they need on top of it.
inline constexpr char kZapelFixture[] = R"SQL(
INSERT INTO GN_EMPRE (COD_EMPR, NOM_EMPR, NIT_EMPR) VALUES (1, 'Aprendices del Valle S.A.S.', '900123456-7');
INSERT INTO GN_EMPRE (COD_EMPR, NOM_EMPR, NIT_EMPR) VALUES (2, 'Otra Empresa', '800999888-1');
INSERT INTO SO_AREAS VALUES (1, 10, 'Producción');
INSERT INTO SO_AREAS VALUES (1, 20, 'Ventas');
INSERT INTO NM_CONCE VALUES (1, 100, 'Apoyo de sostenimiento', 'I', 'S');
INSERT INTO NM_CONCE VALUES (1, 200, 'Ausencia no remunerada', 'E', 'N');
INSERT INTO NM_CONCE VALUES (1, 300, 'Auxilio de transporte', 'I', 'N');
INSERT INTO NM_TPROT VALUES (1, 100, 'Nómina aprendices');
INSERT INTO NM_TPROT VALUES (1, 7, 'Primas');
INSERT INTO NM_PROTO VALUES (1, 100, 100);
INSERT INTO NM_PROTO VALUES (1, 100, 200);
INSERT INTO NM_EPARC (COD_EMPR, CUO_MIOB) VALUES (1, 3);
INSERT INTO NM_PARAM (COD_EMPR, SAL_MINL) VALUES (1, 1423500);
INSERT INTO NM_CONTR VALUES (1, 1001, 'C1', 'Ana', 'S', 'A', '2025-06-01', '2027-05-31', 10, 5);
INSERT INTO NM_CONTR VALUES (1, 1002, 'C1', 'Beto', 'S', 'A', '2025-08-01', '2027-07-31', 10, 7);
INSERT INTO NM_CONTR VALUES (1, 1003, 'C1', 'Carla', 'S', 'I', '2024-03-01', '2026-02-28', 20, 6);
INSERT INTO NM_CONTR VALUES (1, 1004, 'C1', 'Dora', 'F', 'A', '2020-01-01', NULL, 10, 1);
INSERT INTO NM_CONTR VALUES (1, 1005, 'C1', 'Elsa', 'S', 'A', '2025-09-01', '2027-08-31', 30, 5);
INSERT INTO NM_ACUMU VALUES (1, 1001, 'C1', 100, '2026-02-01', '2026-02-15', 120, 15, 711750);
INSERT INTO NM_ACUMU VALUES (1, 1001, 'C1', 100, '2026-02-16', '2026-02-28', 120, 15, 711750);
INSERT INTO NM_ACUMU VALUES (1, 1001, 'C1', 200, '2026-02-01', '2026-02-15', 16, 0, -94900);
INSERT INTO NM_ACUMU VALUES (1, 1001, 'C1', 300, '2026-02-01', '2026-02-15', 80, 0, 100000);
INSERT INTO NM_ACUMU VALUES (1, 1001, 'C1', 100, '2026-01-01', '2026-01-31', 240, 30, 1423500);
INSERT INTO NM_ACUMU VALUES (1, 1002, 'C1', 100, '2026-02-01', '2026-02-15', 100, 12, 569400.5);
INSERT INTO NM_ACUMU VALUES (1, 1003, 'C1', 100, '2026-02-01', '2026-02-15', 120, 15, 711750);
INSERT INTO NM_ACUMU VALUES (1, 1004, 'C1', 100, '2026-02-01', '2026-02-15', 240, 30, 2000000);
INSERT INTO NM_ACUMU VALUES (1, 1005, 'C1', 100, '2026-02-01', '2026-02-15', 40, 5, 237250);
INSERT INTO NM_DARRA VALUES (1, 5, '2026-02-01', 25), (1, 6, '2026-02-15', 15), (1, 7, '2026-02-28', 17.5);
INSERT INTO NM_DARRA VALUES (1, 5, '2026-03-01', 40), (2, 6, '2026-02-15', 8);
)SQL";

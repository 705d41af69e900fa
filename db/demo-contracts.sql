-- Contracts of the demo companies. The admin tool books their fortnightly liquidations
-- for October 2024 to March 2025 and the carry-over days of the apprentices who joined
-- after a month's payroll cut-off; the rows at the end are what it cannot guess.
--
-- TIP_CONT 'S' apprentice (COD_GPRO 5 SENA school stage, 6 SENA practical stage,
-- 7 university trainee), 'F' fixed term, 'I' indefinite.

INSERT INTO NM_CONTR (COD_EMPR, COD_EMPL, NRO_CONT, NOM_EMPL, TIP_CONT, IND_ACTI, FEC_INGR, FEC_VENC, COD_AREA, COD_GPRO) VALUES
    -- Textiles del Valle: Administración
    (1, 1107045821, 'AP-2024-018', 'Laura Daniela Cifuentes Mora',   'S', 'A', '2024-08-05', '2025-08-04', 10, 6),
    (1, 1144187230, 'UN-2025-002', 'Juan Sebastián Ocampo Ríos',     'S', 'A', '2025-01-13', '2025-07-12', 10, 7),
    (1, 1002345671, 'AP-2024-011', 'Sara Lucía Henao Betancur',      'S', 'I', '2024-04-01', '2025-01-31', 10, 6),
    (1, 1002345671, 'FI-2025-003', 'Sara Lucía Henao Betancur',      'F', 'A', '2025-02-01', '2026-01-31', 10, 1),
    (1, 1020123876, 'AP-2025-026', 'Laura Sofía Bermúdez Peña',      'S', 'A', '2025-03-10', '2025-09-09', 10, 6),
    (1, 1147890123, 'UN-2025-014', 'Mateo Álvarez Henao',            'S', 'A', '2025-03-03', '2025-09-02', 10, 7),
    (1,   94512377, 'IN-2018-004', 'Carlos Alberto Mejía Paz',       'I', 'A', '2018-02-01', NULL,         10, 1),
    -- Producción
    (1, 1006234118, 'AP-2024-022', 'Valentina Restrepo Gil',         'S', 'A', '2024-10-01', '2025-09-30', 20, 5),
    (1, 1112789456, 'AP-2024-020', 'Andrés Felipe Cárdenas Luna',    'S', 'I', '2024-09-16', '2025-03-15', 20, 6),
    (1, 1112789456, 'AP-2025-031', 'Andrés Felipe Cárdenas Luna',    'S', 'A', '2025-03-17', '2026-03-16', 20, 6),
    (1, 1193045672, 'AP-2025-007', 'Mariana López Zapata',           'S', 'A', '2025-02-03', '2026-02-02', 20, 5),
    (1, 1005876234, 'AP-2025-034', 'Kevin Alexis Grajales Soto',     'S', 'A', '2025-03-24', '2025-09-23', 20, 6),
    (1, 1004567812, 'AP-2024-025', 'Brayan Stiven Ortiz Carmona',    'S', 'A', '2024-11-12', '2025-11-11', 20, 5),
    (1, 1009876543, 'AP-2024-026', 'Luisa Fernanda Marín Cano',      'S', 'A', '2024-11-12', '2025-11-11', 20, 5),
    (1, 1010234987, 'AP-2025-002', 'Jhon Fredy Salazar Osorio',      'S', 'A', '2025-01-08', '2026-01-07', 20, 5),
    (1, 1003456789, 'AP-2024-019', 'Diana Marcela Quintero Loaiza',  'S', 'A', '2024-08-20', '2025-08-19', 20, 6),
    (1, 1011456321, 'AP-2025-012', 'Esteban Gallego Rincón',         'S', 'A', '2025-02-10', '2025-08-09', 20, 6),
    (1, 1006789012, 'AP-2024-021', 'Karen Yuliana Agudelo Parra',    'S', 'I', '2024-08-16', '2025-02-15', 20, 6),
    (1, 1144567890, 'UN-2024-006', 'Alejandro Vargas Echeverri',     'S', 'A', '2024-08-01', '2025-07-31', 20, 7),
    (1,   16789234, 'FI-2024-011', 'José Hernán Valencia Ruiz',      'F', 'A', '2024-06-01', '2025-05-31', 20, 1),
    -- Comercial
    (1, 1143998761, 'UN-2024-009', 'Daniela Muñoz Henao',            'S', 'A', '2024-11-05', '2025-11-04', 30, 7),
    (1, 1130654789, 'UN-2025-004', 'Santiago Ramírez Castaño',       'S', 'A', '2025-01-20', '2025-07-19', 30, 7),
    (1, 1145678901, 'UN-2025-010', 'Gabriela Sánchez Orozco',        'S', 'A', '2025-02-24', '2025-08-23', 30, 7),
    (1, 1012345098, 'AP-2024-030', 'Cristian Camilo Duque Franco',   'S', 'A', '2024-12-16', '2025-12-15', 30, 6),
    (1, 1013456109, 'AP-2025-015', 'Yuliana Andrea Giraldo Ruiz',    'S', 'A', '2025-02-17', '2026-02-16', 30, 5),
    (1, 1014567210, 'AP-2024-013', 'Nicolás Arango Villada',         'S', 'I', '2024-06-03', '2025-03-10', 30, 6),
    (1, 1014567210, 'FI-2025-012', 'Nicolás Arango Villada',         'F', 'A', '2025-03-11', '2026-03-10', 30, 1),
    (1, 1015678321, 'AP-2025-022', 'Michael Steven Londoño Gil',     'S', 'A', '2025-03-21', '2026-03-20', 30, 5),
    (1,   43567891, 'IN-2019-007', 'Gloria Inés Montoya Ruiz',       'I', 'A', '2019-03-01', NULL,         30, 1),
    -- Logística
    (1, 1007456123, 'AP-2024-027', 'Yeison Andrés Bedoya Marín',     'S', 'A', '2024-12-02', '2025-06-01', 40, 5),
    (1, 1118234567, 'AP-2024-015', 'Paula Andrea Trujillo Vélez',    'S', 'I', '2024-07-01', '2025-02-28', 40, 6),
    (1, 1118234567, 'FI-2025-006', 'Paula Andrea Trujillo Vélez',    'F', 'A', '2025-03-01', '2026-02-28', 40, 1),
    (1, 1016789432, 'AP-2024-028', 'Jorge Iván Patiño Cuartas',      'S', 'A', '2024-12-02', '2025-12-01', 40, 6),
    (1, 1017890543, 'AP-2025-005', 'Angie Paola Mosquera Rentería',  'S', 'A', '2025-01-27', '2026-01-26', 40, 5),
    (1, 1018901654, 'AP-2025-018', 'Samuel David Castro Herrera',    'S', 'R', '2025-02-03', '2026-02-02', 40, 6),
    (1, 1146789012, 'UN-2024-015', 'Valeria Osorio Zuluaga',         'S', 'I', '2024-09-02', '2025-02-28', 40, 7),
    (1, 1146789012, 'FI-2025-008', 'Valeria Osorio Zuluaga',         'F', 'A', '2025-03-03', '2025-12-31', 40, 1),
    (1,   71234890, 'IN-2015-002', 'Luis Eduardo Arango Posada',     'I', 'A', '2015-03-02', NULL,         40, 1),
    -- Diseño y Desarrollo
    (1, 1151234567, 'UN-2025-008', 'Isabella Correa Montoya',        'S', 'A', '2025-02-03', '2025-08-02', 50, 7),
    (1, 1152345678, 'UN-2024-012', 'Tomás Jaramillo Uribe',          'S', 'A', '2024-12-09', '2025-06-08', 50, 7),
    (1, 1008765432, 'AP-2025-020', 'Manuela Ríos Cardona',           'S', 'A', '2025-03-03', '2026-03-02', 50, 5),
    (1, 1019012765, 'AP-2024-031', 'Felipe Andrés Toro Mejía',       'S', 'A', '2024-12-16', '2025-06-15', 50, 6),
    (1, 1036789012, 'FI-2024-015', 'Héctor Fabio Rendón Gil',        'F', 'A', '2024-07-01', '2025-06-30', 50, 1),
    (1,   98765432, 'IN-2020-003', 'Ricardo Antonio Suárez Peña',    'I', 'A', '2020-09-01', NULL,         50, 1),
    -- Servicios Andinos: Operaciones
    (2, 1020456789, 'AP-2024-003', 'Camila Rojas Pérez',             'S', 'A', '2024-09-02', '2025-09-01', 10, 6),
    (2, 1032678901, 'UN-2025-001', 'Miguel Ángel Torres Quintero',   'S', 'A', '2025-02-17', '2025-08-16', 10, 7),
    (2, 1021234987, 'AP-2024-008', 'Juliana Pérez Castillo',         'S', 'A', '2024-11-05', '2025-11-04', 10, 5),
    (2, 1022345098, 'AP-2024-009', 'David Santiago Moreno Rubio',    'S', 'A', '2024-11-05', '2025-11-04', 10, 6),
    (2, 1026789432, 'AP-2024-012', 'Andrés Mauricio Caicedo Mena',   'S', 'I', '2024-09-16', '2025-03-15', 10, 5),
    -- Administración y Finanzas
    (2, 1019234567, 'AP-2024-005', 'Natalia Gómez Suárez',           'S', 'A', '2024-10-15', '2025-04-14', 20, 5),
    (2, 1024567210, 'AP-2024-006', 'Óscar Javier Rojas Niño',        'S', 'I', '2024-07-15', '2025-01-14', 20, 6),
    (2, 1024567210, 'FI-2025-001', 'Óscar Javier Rojas Niño',        'F', 'A', '2025-01-15', '2025-12-31', 20, 1),
    (2, 1025678321, 'AP-2025-010', 'Paola Andrea Guzmán Torres',     'S', 'A', '2025-02-03', '2026-02-02', 20, 5),
    (2,   52345678, 'IN-2012-001', 'Martha Lucía Díaz Rincón',       'I', 'A', '2012-05-02', NULL,         20, 1),
    -- Tecnología
    (2, 1023456109, 'AP-2025-003', 'Laura Camila Beltrán Suárez',    'S', 'A', '2025-01-15', '2026-01-14', 30, 6),
    (2, 1033456789, 'UN-2024-004', 'Sofía Herrera Cortés',           'S', 'A', '2024-08-05', '2025-08-04', 30, 7),
    (2, 1034567890, 'UN-2025-006', 'Daniel Felipe Acosta Rivera',    'S', 'A', '2025-03-25', '2025-09-24', 30, 7),
    (2, 1027890543, 'AP-2025-014', 'Wilson Eduardo Pineda Ortiz',    'S', 'A', '2025-03-03', '2026-03-02', 30, 6),
    (2,   79456123, 'IN-2016-005', 'Fernando José Castro Vargas',    'I', 'A', '2016-01-18', NULL,         30, 1);

-- Unpaid absences (deductions of days of the apprentice prototype).
INSERT INTO NM_ACUMU (COD_EMPR, COD_EMPL, NRO_CONT, COD_CONC, FEC_INIC, FEC_FINA, CAN_ACUM, NUM_DIAS, VAL_ACUM) VALUES
    (1, 1193045672, 'AP-2025-007', 60, '2025-03-16', '2025-03-31', 16, 2, 71175),
    (1, 1004567812, 'AP-2024-025', 60, '2025-02-01', '2025-02-15', 8, 1, 35587.5),
    (1, 1130654789, 'UN-2025-004', 60, '2025-03-01', '2025-03-15', 24, 3, 142350),
    (2, 1021234987, 'AP-2024-008', 60, '2025-03-16', '2025-03-31', 8, 1, 35587.5);

-- Apprentice quota of each company, by the resolution that set it.
INSERT INTO NM_EPARC (COD_EMPR, CUO_MIOB, FEC_RESO) VALUES
    (1, 30, '2024-11-18'),
    (2, 13, '2024-12-02');

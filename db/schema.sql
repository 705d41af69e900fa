-- Velmora: tables of the apprentice-monetisation report and of its application server.
--
-- Standard SQL only, so that the same text runs on SQLite and, with BLOB read as BYTEA,
-- on PostgreSQL. Dates are DATE columns; SQLite keeps them as ISO text (YYYY-MM-DD).
-- Statements are separated by ';' at the end of a line.

-- ---- Server's own tables ---------------------------------------------------------------

CREATE TABLE GN_EMPRE (
    COD_EMPR  SMALLINT     NOT NULL PRIMARY KEY,
    NOM_EMPR  VARCHAR(100) NOT NULL,
    NIT_EMPR  VARCHAR(20)  NOT NULL,
    DIR_EMPR  VARCHAR(100),
    TEL_EMPR  VARCHAR(30),
    BMP_REPO  BLOB                      -- logo printed in the report header (PNG)
);

-- CLA_USUA holds an Argon2id hash string; no provider may read it.
CREATE TABLE GN_USUAR (
    COD_USUA  VARCHAR(20)  NOT NULL PRIMARY KEY,   -- upper case
    NOM_USUA  VARCHAR(100) NOT NULL,
    TIP_USUA  CHAR(1)      DEFAULT 'U' NOT NULL,    -- 'A' administrator, 'U' user
    IND_ACTI  CHAR(1)      DEFAULT 'A' NOT NULL,    -- 'A' active, 'I' inactive
    CLA_USUA  VARCHAR(255) NOT NULL
);

-- Companies a user may work in.
CREATE TABLE GN_USEMP (
    COD_USUA  VARCHAR(20)  NOT NULL REFERENCES GN_USUAR (COD_USUA),
    COD_EMPR  SMALLINT     NOT NULL REFERENCES GN_EMPRE (COD_EMPR),
    PRIMARY KEY (COD_USUA, COD_EMPR)
);

-- Failed logins of a user code as typed, known or not: the delay and the lock that throttle
-- password guessing across processes. Times in milliseconds since 1970; no provider reads it.
CREATE TABLE GN_INGFA (
    COD_USUA  VARCHAR(100) NOT NULL PRIMARY KEY,   -- upper case
    NUM_FALL  INTEGER      NOT NULL,   -- consecutive failures, an attempt being checked included
    FEC_PRIM  BIGINT       NOT NULL,   -- when the first of them began
    FEC_PROX  BIGINT       NOT NULL,   -- no attempt is checked before this
    FEC_BLOQ  BIGINT       DEFAULT 0 NOT NULL   -- locked from then for 15 minutes; 0 when not
);

-- Help path of a program, as the field help of its labels shows it.
CREATE TABLE GN_AYUDA (
    NOM_PROG  VARCHAR(30)  NOT NULL PRIMARY KEY,
    RUT_AYUD  VARCHAR(250) NOT NULL
);

CREATE TABLE GN_ERROR (
    COD_ERRO  INTEGER      NOT NULL PRIMARY KEY,
    DES_ERRO  VARCHAR(250) NOT NULL
);

-- ---- Payroll tables the report reads -----------------------------------------------------

CREATE TABLE SO_AREAS (
    COD_EMPR  SMALLINT     NOT NULL REFERENCES GN_EMPRE (COD_EMPR),
    COD_AREA  INTEGER      NOT NULL,
    NOM_AREA  VARCHAR(60)  NOT NULL,
    PRIMARY KEY (COD_EMPR, COD_AREA)
);

-- Contracts. TIP_CONT 'S' apprentice, 'F' fixed term, 'I' indefinite; IND_ACTI 'A' active,
-- 'I' inactive, 'R' withdrawn; COD_GPRO process group (5, 6 SENA; 7 university).
CREATE TABLE NM_CONTR (
    COD_EMPR  SMALLINT      NOT NULL REFERENCES GN_EMPRE (COD_EMPR),
    COD_EMPL  NUMERIC(15,0) NOT NULL,
    NRO_CONT  VARCHAR(12)   NOT NULL,
    NOM_EMPL  VARCHAR(100),
    TIP_CONT  CHAR(1)       NOT NULL,
    IND_ACTI  CHAR(1)       NOT NULL,
    FEC_INGR  DATE          NOT NULL,
    FEC_VENC  DATE,
    COD_AREA  INTEGER       NOT NULL,
    COD_GPRO  SMALLINT      NOT NULL,
    PRIMARY KEY (COD_EMPR, COD_EMPL, NRO_CONT)
);

-- Payroll concepts. TIP_CONC 'I' earning, 'E' deduction; IND_DIAS 'S' when the concept's
-- quantity is time worked (8 units to a day).
CREATE TABLE NM_CONCE (
    COD_EMPR  SMALLINT     NOT NULL REFERENCES GN_EMPRE (COD_EMPR),
    COD_CONC  INTEGER      NOT NULL,
    NOM_CONC  VARCHAR(60)  NOT NULL,
    TIP_CONC  CHAR(1)      NOT NULL,
    IND_DIAS  CHAR(1)      DEFAULT 'N' NOT NULL,
    PRIMARY KEY (COD_EMPR, COD_CONC)
);

-- Liquidation prototypes and the concepts that make them up.
CREATE TABLE NM_TPROT (
    COD_EMPR  SMALLINT     NOT NULL REFERENCES GN_EMPRE (COD_EMPR),
    COD_PROT  SMALLINT     NOT NULL,
    NOM_PROT  VARCHAR(60)  NOT NULL,
    PRIMARY KEY (COD_EMPR, COD_PROT)
);

CREATE TABLE NM_PROTO (
    COD_EMPR  SMALLINT     NOT NULL,
    COD_PROT  SMALLINT     NOT NULL,
    COD_CONC  INTEGER      NOT NULL,
    PRIMARY KEY (COD_EMPR, COD_PROT, COD_CONC),
    FOREIGN KEY (COD_EMPR, COD_PROT) REFERENCES NM_TPROT (COD_EMPR, COD_PROT),
    FOREIGN KEY (COD_EMPR, COD_CONC) REFERENCES NM_CONCE (COD_EMPR, COD_CONC)
);

-- Payroll accumulations per contract, concept and liquidated period. CAN_ACUM quantity
-- (hours for time concepts), NUM_DIAS days worked, VAL_ACUM value.
CREATE TABLE NM_ACUMU (
    COD_EMPR  SMALLINT      NOT NULL,
    COD_EMPL  NUMERIC(15,0) NOT NULL,
    NRO_CONT  VARCHAR(12)   NOT NULL,
    COD_CONC  INTEGER       NOT NULL,
    FEC_INIC  DATE          NOT NULL,
    FEC_FINA  DATE          NOT NULL,
    CAN_ACUM  NUMERIC(12,2) DEFAULT 0 NOT NULL,
    NUM_DIAS  INTEGER       DEFAULT 0 NOT NULL,
    VAL_ACUM  NUMERIC(15,2) DEFAULT 0 NOT NULL,
    PRIMARY KEY (COD_EMPR, COD_EMPL, NRO_CONT, COD_CONC, FEC_FINA),
    FOREIGN KEY (COD_EMPR, COD_EMPL, NRO_CONT) REFERENCES NM_CONTR (COD_EMPR, COD_EMPL, NRO_CONT),
    FOREIGN KEY (COD_EMPR, COD_CONC) REFERENCES NM_CONCE (COD_EMPR, COD_CONC)
);

-- Apprentice quota of a company (number of apprentices it must hold).
CREATE TABLE NM_EPARC (
    COD_EMPR  SMALLINT     NOT NULL PRIMARY KEY REFERENCES GN_EMPRE (COD_EMPR),
    CUO_MIOB  SMALLINT     DEFAULT 0 NOT NULL,
    FEC_RESO  DATE                      -- date of the resolution that set the quota
);

-- Payroll parameters of a company: the legal monthly minimum wage in force.
CREATE TABLE NM_PARAM (
    COD_EMPR  SMALLINT      NOT NULL PRIMARY KEY REFERENCES GN_EMPRE (COD_EMPR),
    SAL_MINL  NUMERIC(15,2) NOT NULL,
    ANO_VIGE  SMALLINT                  -- year the wage is in force
);

-- Carry-over days of a process group: days of a period that count toward the month's
-- apprentice quota although a later liquidation pays them. NUM_DIAS may hold half days.
CREATE TABLE NM_DARRA (
    COD_EMPR  SMALLINT     NOT NULL REFERENCES GN_EMPRE (COD_EMPR),
    COD_GPRO  SMALLINT     NOT NULL,
    FEC_PERI  DATE         NOT NULL,
    NUM_DIAS  NUMERIC(7,2) NOT NULL,
    PRIMARY KEY (COD_EMPR, COD_GPRO, FEC_PERI)
);

-- Provision liquidations.
CREATE TABLE NM_PROPA (
    COD_EMPR  SMALLINT     NOT NULL REFERENCES GN_EMPRE (COD_EMPR),
    COD_PROV  SMALLINT     NOT NULL,
    FEC_LIQU  DATE         NOT NULL,
    NOM_PROV  VARCHAR(40),
    PRIMARY KEY (COD_EMPR, COD_PROV, FEC_LIQU)
);

-- ---- Indexes that follow the report's statements -----------------------------------------
-- The admin tool runs this part on a database that exists as well, so that a database made
-- before an index was added gets it at the tool's next run: every statement here may run
-- again.

-- A company's accumulations of some concepts in a period (area totals, day counts).
CREATE INDEX IF NOT EXISTS NM_ACUMU_EMPR_CONC ON NM_ACUMU (COD_EMPR, COD_CONC, FEC_FINA);
-- The same with what the area count and the day counts read of each accumulation, so that
-- SQLite reads no row of the table for them (PostgreSQL's bitmap scans take the narrow one).
CREATE INDEX IF NOT EXISTS NM_ACUMU_EMPR_CONC_CANT ON NM_ACUMU (COD_EMPR, COD_CONC, FEC_FINA, COD_EMPL, NRO_CONT, CAN_ACUM);
-- An employee's accumulations of a concept in a period (an area's days and values).
CREATE INDEX IF NOT EXISTS NM_ACUMU_EMPR_EMPL ON NM_ACUMU (COD_EMPR, COD_EMPL, COD_CONC, FEC_FINA, NUM_DIAS, VAL_ACUM);
-- The contract list binds the company only through the prototype's concepts.
CREATE INDEX IF NOT EXISTS NM_ACUMU_CONC_FINA ON NM_ACUMU (COD_CONC, FEC_FINA);
-- Carry-over days of a company's group in a month: NM_DARRA's primary key serves them.

-- Apprentice contracts of an area (area totals) and of a process group (day counts).
CREATE INDEX IF NOT EXISTS NM_CONTR_TIPO_AREA ON NM_CONTR (COD_EMPR, TIP_CONT, COD_AREA);
CREATE INDEX IF NOT EXISTS NM_CONTR_TIPO_GPRO ON NM_CONTR (COD_EMPR, TIP_CONT, COD_GPRO);
-- A contract with what the totals and day counts ask of it, for SQLite's nested loops that
-- look each accumulation's contract up.
CREATE INDEX IF NOT EXISTS NM_CONTR_CONTRATO ON NM_CONTR (COD_EMPR, COD_EMPL, NRO_CONT, TIP_CONT, COD_GPRO, COD_AREA, IND_ACTI);

-- Velmora: what only PostgreSQL keeps, run after schema.sql by the tables' owner in the same
-- transaction.
--
-- The providers' statements run as the reader role velmora_lector, which logs in without a
-- password. Row-level security lets it read a company's rows only for the companies granted
-- to the login that opened its connection: the server's login connection writes them into
-- GN_CNEMP right after the login check, keyed by the reader connection's backend (its pid and
-- start time, so that a backend that reuses the pid is no match), and removes them when the
-- session ends. A reader connection with no such rows reads no rows at all.

-- Companies of a reader connection. Only the owner writes it, through the functions below;
-- the reader cannot read it.
CREATE TABLE GN_CNEMP (
    NUM_PROC  INTEGER      NOT NULL,   -- the reader connection's backend pid
    FEC_INIC  TIMESTAMPTZ  NOT NULL,   -- that backend's start
    COD_EMPR  SMALLINT     NOT NULL REFERENCES GN_EMPRE (COD_EMPR) ON DELETE CASCADE,
    COD_USUA  VARCHAR(20)  NOT NULL,   -- the login it was granted to
    PRIMARY KEY (NUM_PROC, FEC_INIC, COD_EMPR)
);
REVOKE ALL ON GN_CNEMP FROM PUBLIC;

DO $do$
DECLARE
    here TEXT := quote_ident(current_schema());
    t TEXT;
BEGIN
    -- The companies of the connection that asks: one look-up a statement (the policies call
    -- it as an uncorrelated subquery). A fixed search path: it runs as the owner.
    EXECUTE format($f$
        CREATE OR REPLACE FUNCTION velmora_empresas_conexion() RETURNS SMALLINT[]
        LANGUAGE plpgsql STABLE SECURITY DEFINER SET search_path = pg_catalog, %1$s, pg_temp AS $b$
        BEGIN
            RETURN COALESCE((SELECT array_agg(g.cod_empr) FROM gn_cnemp g
                             WHERE g.num_proc = pg_backend_pid()
                               AND g.fec_inic = (SELECT a.backend_start FROM pg_stat_get_activity(pg_backend_pid()) a)),
                            '{}'::SMALLINT[]);
        END $b$ $f$, here);

    -- The login connection grants a reader connection (by its pid) the login's companies.
    -- Rows of backends that have ended, or whose pid another backend now has, go first.
    EXECUTE format($f$
        CREATE OR REPLACE FUNCTION velmora_abrir_conexion(lector INTEGER, usuario VARCHAR, empresas SMALLINT[]) RETURNS VOID
        LANGUAGE plpgsql VOLATILE SECURITY DEFINER SET search_path = pg_catalog, %1$s, pg_temp AS $b$
        DECLARE inicio TIMESTAMPTZ;
        BEGIN
            DELETE FROM gn_cnemp g WHERE NOT EXISTS (
                SELECT 1 FROM pg_stat_get_activity(NULL) a WHERE a.pid = g.num_proc AND a.backend_start = g.fec_inic);
            SELECT a.backend_start INTO inicio FROM pg_stat_get_activity(lector) a
             WHERE a.usesysid = (SELECT oid FROM pg_roles WHERE rolname = 'velmora_lector')
               AND a.datid = (SELECT oid FROM pg_database WHERE datname = current_database());
            IF inicio IS NULL THEN
                RAISE EXCEPTION 'la conexión de lectura %% no está activa en esta base de datos', lector;
            END IF;
            DELETE FROM gn_cnemp WHERE num_proc = lector;
            INSERT INTO gn_cnemp (num_proc, fec_inic, cod_empr, cod_usua)
                SELECT DISTINCT lector, inicio, e, usuario FROM unnest(empresas) e;
        END $b$ $f$, here);

    EXECUTE format($f$
        CREATE OR REPLACE FUNCTION velmora_cerrar_conexion(lector INTEGER) RETURNS VOID
        LANGUAGE sql VOLATILE SECURITY DEFINER SET search_path = pg_catalog, %1$s, pg_temp AS $b$
            DELETE FROM gn_cnemp WHERE num_proc = lector
        $b$ $f$, here);

    -- Every table keyed by company, the company table itself included. Other roles than the
    -- reader (the login's, the owner's) read what their grants give them.
    FOR t IN SELECT c.relname FROM pg_class c JOIN pg_attribute a ON a.attrelid = c.oid
              WHERE c.relnamespace = current_schema()::regnamespace AND c.relkind = 'r'
                AND a.attname = 'cod_empr' AND NOT a.attisdropped AND c.relname <> 'gn_cnemp'
    LOOP
        EXECUTE format('ALTER TABLE %I ENABLE ROW LEVEL SECURITY', t);
        EXECUTE format('CREATE POLICY velmora_empresas ON %I USING ((SELECT current_user <> %L) OR cod_empr = ANY (CAST((SELECT velmora_empresas_conexion()) AS SMALLINT[])))',
                       t, 'velmora_lector');
    END LOOP;
END$do$;

REVOKE ALL ON FUNCTION velmora_empresas_conexion(), velmora_abrir_conexion(INTEGER, VARCHAR, SMALLINT[]),
    velmora_cerrar_conexion(INTEGER) FROM PUBLIC;
GRANT EXECUTE ON FUNCTION velmora_empresas_conexion() TO velmora_lector;

DO $do$
BEGIN
    IF (SELECT rolsuper FROM pg_roles WHERE rolname = current_user) THEN
        -- The reader connections all log in as one role, which may by default signal its own
        -- backends and read their statements: in this database nobody but a superuser may
        -- (the server's own cancel goes through libpq's cancel request, not these).
        REVOKE EXECUTE ON FUNCTION pg_catalog.pg_terminate_backend(INTEGER, BIGINT), pg_catalog.pg_cancel_backend(INTEGER),
            pg_catalog.pg_stat_get_activity(INTEGER), pg_catalog.pg_stat_get_backend_activity(INTEGER) FROM PUBLIC;
        REVOKE SELECT ON pg_catalog.pg_stat_activity FROM PUBLIC;
    ELSE
        -- The policies' look-up reads the reader connections' start, which a role sees only
        -- for the roles it has the privileges of.
        EXECUTE format('GRANT velmora_lector TO %I', current_user);
    END IF;
END$do$;

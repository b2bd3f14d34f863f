-- The centre's store, version 1. Applied by "centrald --init-db" as a
-- superuser, inside one transaction; every object is owned by the writing
-- role, so that its ingest can add day partitions, and the reading role may
-- only read.
--
-- Times are whole seconds since the epoch in UTC ("utc"), as the stations
-- publish them; a slot's "day" is the station's own local day, the day of its
-- day file, and "slot" its index in that file: slot i is i × period seconds
-- after local midnight.

DO $$
BEGIN
    IF NOT EXISTS (SELECT FROM pg_roles WHERE rolname = 'central_writer') THEN
        CREATE ROLE central_writer NOLOGIN;
    END IF;
    IF NOT EXISTS (SELECT FROM pg_roles WHERE rolname = 'central_reader') THEN
        CREATE ROLE central_reader NOLOGIN;
    END IF;
END
$$;

GRANT USAGE ON SCHEMA public TO central_reader;
GRANT CREATE, USAGE ON SCHEMA public TO central_writer;
SET ROLE central_writer;
ALTER DEFAULT PRIVILEGES FOR ROLE central_writer IN SCHEMA public GRANT SELECT ON TABLES TO central_reader;

-- One row a station, by its MQTT id.
CREATE TABLE stations (
    id          serial PRIMARY KEY,
    mqtt_id     text NOT NULL UNIQUE,
    name        text,                           -- from its meta; null: not told
    state       text NOT NULL DEFAULT 'offline', -- last payload of station/<id>/state
    state_since bigint,                         -- utc of the last change of state
    first_seen  timestamptz NOT NULL DEFAULT now()
);

-- The versions of a station's channel list: a meta that changes the list or
-- the period starts a new version; the slots stored under an older version
-- keep it.
CREATE TABLE channel_sets (
    station_id   int NOT NULL REFERENCES stations,
    version      int NOT NULL,
    received_utc bigint NOT NULL,
    period       int NOT NULL CHECK (period > 0),
    utc_offset   int NOT NULL,    -- seconds east of UTC
    zone         text,
    codes        text[] NOT NULL, -- the archived channels in column order: the order of a slot's values
    meta         jsonb NOT NULL,  -- the whole meta payload
    PRIMARY KEY (station_id, version)
);

-- Raw slots, one row a slot, in partitions of one day ("slots_YYYYMMDD"),
-- kept for the raw retention and dropped whole.
CREATE TABLE slots (
    station_id int NOT NULL,
    day        date NOT NULL,
    slot       int NOT NULL CHECK (slot >= 0),
    utc        bigint NOT NULL,
    version    int NOT NULL,
    vals       real[] NOT NULL,   -- one per code of the version; NaN for no value
    PRIMARY KEY (station_id, day, slot)
) PARTITION BY RANGE (day);

-- Hours of raw slots stored or changed since they were last compacted.
CREATE TABLE dirty_hours (
    station_id int NOT NULL,
    day        date NOT NULL,
    hour       smallint NOT NULL CHECK (hour BETWEEN 0 AND 23),
    touched    timestamptz NOT NULL DEFAULT now(),
    PRIMARY KEY (station_id, day, hour)
);

-- Compacted hours: one row a station, day, hour and channel, in partitions
-- of one month ("hours_YYYYMM"), kept for the compacted retention.
CREATE TABLE hours (
    station_id int NOT NULL,
    day        date NOT NULL,
    hour       smallint NOT NULL CHECK (hour BETWEEN 0 AND 23),
    code       text NOT NULL,
    period     int NOT NULL,
    first_slot int NOT NULL,      -- the slot of vals[1]
    first_utc  bigint NOT NULL,   -- its utc, as the station counted it
    vals       real[] NOT NULL,   -- every slot of the hour in order, NaN for no value
    lo         real[] NOT NULL,   -- the least value of each minute of the hour, NaN for none
    hi         real[] NOT NULL,   -- the greatest
    PRIMARY KEY (station_id, day, hour, code)
) PARTITION BY RANGE (day);

-- Journal lines of the stations, as published on station/<id>/alarms.
CREATE TABLE alarms (
    station_id   int NOT NULL,
    utc          bigint,          -- null for a line without a stamp
    time         text,            -- the station's local time
    code         text,
    kind         text NOT NULL,
    limit_value  double precision,
    line         text NOT NULL,
    received_utc bigint NOT NULL,
    payload      jsonb NOT NULL,
    UNIQUE NULLS NOT DISTINCT (station_id, utc, line)
);
CREATE INDEX alarms_by_time ON alarms (station_id, utc);

-- The alarms active at each station now, its last station/<id>/alarm_state.
CREATE TABLE alarm_states (
    station_id     int PRIMARY KEY REFERENCES stations,
    utc            bigint NOT NULL,
    active         int NOT NULL,
    unacknowledged int NOT NULL,
    payload        jsonb NOT NULL
);

RESET ROLE;

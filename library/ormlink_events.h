/* SPDX-License-Identifier: LGPL-2.1-or-later */
/* SPDX-FileCopyrightText: 2026 Ormel host software contributors */
/* ormlink events: a watch on one board that polls its lines and counters in a
 * thread of its own and queues what changed as timestamped events.
 *
 * A watch names its board by where it is plugged (or by its serial number),
 * not by its index in the board table: it follows the board when it leaves
 * and comes back, and it needs no queryDevices(). It reaches the board
 * through a connection of its own, so the calls of ormlink.h keep working
 * meanwhile, on the watched board (writes to its lines and counters) and on
 * every other board, without any lock shared with the watch.
 *
 * The boards are polled over USB: a line that changes and changes back
 * between two polls is not seen. Every event says how long the poll before
 * it was (gap_ns): an edge happened somewhere in that time. Events whose poll
 * came late, and counter totals that may have missed whole wraps, are marked
 * (late, ambiguous). docs/events.md and ormlink(3) say what polling can and
 * cannot see.
 *
 *   OrmWatchConfig config;
 *   ormWatchConfigInit(&config);
 *   config.location = "1-2.3";
 *   config.lines = 0x0F;
 *   OrmWatch* watch = NULL;
 *   if (ormWatchOpen(&config, &watch) == ORM_SUCCESS) {
 *     OrmEvent events[64];
 *     UInt32 count = 0;
 *     while (ormWatchRead(watch, events, 64, sizeof(OrmEvent), 1000, &count) == ORM_SUCCESS)
 *       ... count events ...
 *     ormWatchClose(watch);
 *   }
 *
 * Records that the caller passes (OrmWatchConfig, OrmEvent, OrmWatchStats)
 * start with their size, so that later versions can add fields at their end
 * and still serve programs built against this one. Reserved fields are
 * written as 0 and must be passed as 0.
 *
 * Usable from C (C99) and C++. */
#ifndef ORMLINK_EVENTS_H
#define ORMLINK_EVENTS_H

#include <stdint.h>

#include "ormlink.h"

/* Status codes of the watch and measurement calls, beside those of
 * ormlink.h, which they also return:
 *   ORM_NULL_POINTER       a required pointer is null
 *   ORM_NOT_CONNECTED      no board is at the location or has the serial number
 *   ORM_NOT_SUPPORTED      lines asked of a model without lines, or counters of one
 *                          without counter blocks
 *   ORM_BAD_BIT_INDEX      a line in the mask that the board does not have
 *   ORM_BAD_BLOCK_INDEX    a counter block that the board does not have
 *   ORM_BAD_COUNTER_INDEX  a counter index above 2 */
enum {
  ORM_BAD_ARGUMENT = -20,     /* a record's size, a board named twice or not at all, nothing
                                 to watch, too many or repeated counters, events that do not
                                 fit the measurement */
  ORM_BAD_INTERVAL = -21,     /* a poll interval of 0 or below (below 0 for a sampling watch,
                                 ORM_WATCH_SAMPLES), or above ORM_WATCH_MAX_INTERVAL_NS */
  ORM_BAD_QUEUE_SIZE = -22,   /* a queue of 0 events, or above ORM_WATCH_MAX_QUEUE */
  ORM_BAD_COUNTER_MODE = -23, /* a counter mode that cannot be counted (1, 5, above 5), mode 2
                                 with a load under 2, or mode 3 with an odd load or one under 4 */
  ORM_TIMED_OUT = -24,        /* a measurement did not get its edges in time */
  ORM_NO_RESOURCES = -25      /* the watch's thread or file descriptor could not be made */
};

/* Limits of a watch. Its memory is bounded by its queue. */
#define ORM_WATCH_MAX_QUEUE 65536u
#define ORM_WATCH_MAX_COUNTERS 32u
#define ORM_WATCH_MAX_INTERVAL_NS INT64_C(3600000000000) /* one hour */
#define ORM_WATCH_MAX_WAIT_MS 3600000                    /* one hour */
#define ORM_EVENT_MIN_SIZE 128u

/* A counter to watch, and how it is programmed: the watch cannot ask the
 * board for a counter's mode, so the caller says it. The total counts the
 * pulses on the counter's clock input since the watch began:
 *   modes 0 and 4: the count runs down through 0 and on from 0xFFFF; every
 *                  65536 pulses are one wrap; load does not matter;
 *   mode 2:        the count runs from load down to 1 and reloads; load
 *                  pulses are one wrap; load at least 2;
 *   mode 3:        the count runs from load down by 2 to 2 and reloads at
 *                  each half of the output's square wave; load / 2 pulses
 *                  are one wrap; load must be even and at least 4 (an odd
 *                  load's halves differ by a pulse that a read cannot
 *                  place);
 *   modes 1 and 5: reload on a gate edge that the host cannot see: refused.
 * A load of 0 stands for 65536, as on the chip. A zeroed record is mode 0. */
typedef struct OrmWatchCounter {
  UInt8 block;        /* counter block */
  UInt8 counter;      /* counter in the block, 0 to 2 */
  UInt8 mode;         /* 0, 2, 3 or 4 */
  UInt8 reserved0;    /* 0 */
  UInt32 load;        /* the count loaded (1 to 65536; 0: 65536) */
  double max_rate_hz; /* the highest pulse rate expected, for the ambiguous mark; 0: judged
                         from the rate the counts show */
} OrmWatchCounter;

/* What to watch and how. ormWatchConfigInit() fills in the defaults. A
 * later library takes this record too (size tells which version it is). */
typedef struct OrmWatchConfig {
  UInt32 size;                     /* sizeof(OrmWatchConfig) */
  UInt32 queue_size;               /* events the queue holds, 1 to ORM_WATCH_MAX_QUEUE (1024) */
  const char* location;            /* where the board is plugged ("1-2.3"), or NULL */
  const char* serial;              /* or its serial number: exactly one of the two */
  int64_t interval_ns;             /* time from one poll to the next (10 ms) */
  uint64_t lines;                  /* the lines to watch: bit n is line n (none) */
  const OrmWatchCounter* counters; /* the counters to watch (none) */
  UInt32 counter_count;            /* entries at counters, 0 to ORM_WATCH_MAX_COUNTERS */
  UInt32 flags;                    /* ORM_WATCH_* (0); since 10400, before it reserved (0) */
  uint64_t polls;                  /* with ORM_WATCH_SAMPLES: the watch stops polling after
                                      this many polls, the first included (0: it polls until
                                      closed); 0 without it. Since 10400 */
  uint64_t reserved[3];            /* 0 */
} OrmWatchConfig;

/* Flags of a watch (OrmWatchConfig.flags), since 10400.
 *
 * ORM_WATCH_SAMPLES: a sampling watch, for recordings. Every poll that reads
 * the board, the first (in ormWatchOpen) included, queues what it read as
 * sample events, changed or not: one for the lines (when lines are watched),
 * then one for each counter in the order of OrmWatchConfig.counters, all
 * with the poll's number (OrmEvent.poll) and timestamps. They take the place
 * of edge and counter events, which such a watch does not queue; state,
 * departed, arrived and lost events come as in any watch. A poll whose
 * request failed while the board stayed present queues a failed event
 * (nothing else tells a recording that its sample is missing). Polls keep
 * the grid of the interval; an interval of 0 means back to back: each poll
 * starts as soon as the one before it has ended, and no poll is late. */
#define ORM_WATCH_SAMPLES 0x1u

/* Kinds of event. */
enum {
  ORM_EVENT_STATE = 1,    /* the watched lines' levels (source ORM_SOURCE_LINES), or one
                             watched counter's count (source ORM_SOURCE_COUNTER): when the
                             watch starts and when the board comes back, before any edge */
  ORM_EVENT_EDGE = 2,     /* a watched line changed: line, rising, line_seq */
  ORM_EVENT_COUNTER = 3,  /* a watched counter's count changed: block, counter, raw, total */
  ORM_EVENT_DEPARTED = 4, /* the board left the bus */
  ORM_EVENT_ARRIVED = 5,  /* the board came back (state events follow) */
  ORM_EVENT_LOST = 6,     /* lost events were dropped to make room: the oldest went */
  ORM_EVENT_SAMPLE = 7,   /* sampling watches: what one poll read of the lines (source
                             ORM_SOURCE_LINES: lines, lines_mask) or of one counter (source
                             ORM_SOURCE_COUNTER: block, counter, raw, total, ambiguous);
                             since 10400 */
  ORM_EVENT_FAILED = 8    /* sampling watches: the poll's request failed while the board
                             stayed present: this poll has no sample; since 10400 */
};

/* What an event is about. */
enum {
  ORM_SOURCE_BOARD = 0,  /* departed, arrived, lost */
  ORM_SOURCE_LINES = 1,  /* edges, and the lines' state */
  ORM_SOURCE_COUNTER = 2 /* counter events, and a counter's state */
};

/* One event. Events of one poll share its timestamps. */
typedef struct OrmEvent {
  UInt32 size;     /* the bytes of this record the library filled in */
  UInt8 kind;      /* ORM_EVENT_* */
  UInt8 source;    /* ORM_SOURCE_* */
  UInt8 late;      /* 1: its poll, or a poll since the previous event, came more than
                      1.5 x the interval after the one before it (more may have happened
                      than the events show); never with an interval of 0 */
  UInt8 ambiguous; /* counter events: 1 when the time since the previous read may have
                      let the counter pass half a wrap or more: the total may be short by
                      whole wraps */
  UInt8 rising;    /* edge: 1 rising, 0 falling */
  UInt8 line;      /* edge: the line */
  UInt8 block;     /* counter events and a counter's state */
  UInt8 counter;
  UInt16 raw; /* counter events and a counter's state: the 16-bit count read */
  UInt16 reserved0;
  uint64_t seq;        /* 1, 2, 3... over the watch's events; 0 for lost, which stand outside */
  uint64_t line_seq;   /* edge: 1, 2, 3... over the edges of its line */
  int64_t t_mono_ns;   /* when the poll's read ended, on the monotonic clock (CLOCK_MONOTONIC) */
  int64_t t_utc_ns;    /* the same moment in UTC: ns since 1970-01-01 (CLOCK_REALTIME) */
  int64_t gap_ns;      /* time since the previous poll's read (0 for the first): a change
                          happened at most this long before t_mono_ns */
  int64_t span_ns;     /* how long the read took: the value was taken in the span_ns up to
                          t_mono_ns */
  uint64_t total;      /* counter events and a counter's state: pulses counted since the watch
                          began (see OrmWatchCounter) */
  uint64_t lines;      /* lines' state: the watched lines' levels, bit n line n */
  uint64_t lines_mask; /* lines' state: the lines watched */
  uint64_t lost;       /* lost: how many events were dropped since the previous lost event */
  uint64_t poll;       /* the poll that made it: 1 for the first (the state read by
                          ormWatchOpen), 2, 3... (0 for lost); since 10400, before it
                          reserved (0) */
  uint64_t reserved[3];
} OrmEvent;

/* What a watch has done so far. A poll is counted in polls only once its
 * events are queued; one whose request failed is counted in failed_polls
 * before it is counted in polls, and ormWatchGetStats reads polls before
 * failed_polls: so a count of good polls (polls - failed_polls) never runs
 * ahead of the events in the queue (how to show the state after a write
 * beside a watch rests on this: docs/events.md). */
typedef struct OrmWatchStats {
  UInt32 size; /* sizeof(OrmWatchStats), set by the caller */
  UInt32 reserved0;
  uint64_t polls;        /* polls made (reads of the board) */
  uint64_t late_polls;   /* polls more than 1.5 x the interval after the previous one */
  uint64_t failed_polls; /* polls whose request failed while the board was present */
  uint64_t events;       /* events queued (the last seq) */
  uint64_t lost;         /* events dropped */
  uint64_t reserved[4];
} OrmWatchStats;

/* A measured frequency (Hz) or period (s), with its uncertainty (+/-, same
 * unit), the time it spans, and the counts or periods it rests on. */
typedef struct OrmMeasurement {
  double value;
  double uncertainty;
  int64_t elapsed_ns;
  uint64_t count;
} OrmMeasurement;

/* A running watch. */
typedef struct OrmWatch OrmWatch;

#ifdef __cplusplus
extern "C" {
#endif

/* Zeroes the record and sets its size and defaults: a queue of 1024 events,
 * a 10 ms interval, no board, no lines, no counters. A null config is
 * ignored. */
ORMLINK_API void ormWatchConfigInit(OrmWatchConfig* config);

/* Starts a watch: checks the settings, finds the board, reads the initial
 * state (queued as state events) and starts the watch's thread. Checks, in
 * order, each refusing before anything is sent to the board:
 * ORM_NULL_POINTER (config, watch), ORM_BAD_ARGUMENT (size, board naming,
 * counter_count, counters NULL, repeated counters, nothing to watch, reserved
 * fields not 0, an unknown flag, polls without ORM_WATCH_SAMPLES),
 * ORM_BAD_INTERVAL, ORM_BAD_QUEUE_SIZE,
 * ORM_BAD_COUNTER_MODE, ORM_NOT_CONNECTED, then against the board's model:
 * ORM_NOT_SUPPORTED, ORM_BAD_BIT_INDEX, ORM_BAD_BLOCK_INDEX,
 * ORM_BAD_COUNTER_INDEX; ORM_REQUEST_FAILED when the first read fails;
 * ORM_NO_RESOURCES; ORM_HOST_FAILED when the host's USB services cannot be
 * asked. *watch is set only on success (else it is NULL). The
 * config and its counters are copied: they need not outlive the call. */
ORMLINK_API SInt8 ormWatchOpen(const OrmWatchConfig* config, OrmWatch** watch);

/* Stops the watch's thread and frees the watch (its file descriptor
 * included). NULL is ignored. No other call may use the watch meanwhile or
 * after. */
ORMLINK_API void ormWatchClose(OrmWatch* watch);

/* A file descriptor that is readable (poll, select, epoll, asyncio's
 * add_reader) while events are queued. Only wait on it: ormWatchRead takes
 * the events and clears it. -1 for NULL. */
ORMLINK_API int ormWatchFd(const OrmWatch* watch);

/* Takes up to capacity events, oldest first, into events, each event_size
 * bytes apart: sizeof(OrmEvent) as the caller was built with it (at least
 * ORM_EVENT_MIN_SIZE, this first version's record; a later library writes
 * only the fields that fit). Waits up to timeout_ms for the first one: 0 does
 * not wait, -1 waits as long as it takes (at most ORM_WATCH_MAX_WAIT_MS
 * otherwise). *count receives how many were taken (0 when the time ran out).
 * After events were dropped, a lost event comes first. Checks, in order:
 * ORM_NULL_POINTER (watch, events, count), ORM_BAD_ARGUMENT (capacity 0,
 * event_size below ORM_EVENT_MIN_SIZE, timeout_ms below -1 or above the
 * most). One thread at a time reads a watch. */
ORMLINK_API SInt8 ormWatchRead(OrmWatch* watch, OrmEvent* events, UInt32 capacity,
                               UInt32 event_size, SInt32 timeout_ms, UInt32* count);

/* Fills stats (its size set by the caller). Returns 0, ORM_NULL_POINTER or
 * ORM_BAD_ARGUMENT (size). */
ORMLINK_API SInt8 ormWatchGetStats(const OrmWatch* watch, OrmWatchStats* stats);

/* Frequency by counting over a gate: first and last are counter events (or
 * counter states, or counter samples) of the same counter of one watch, last after first; the
 * frequency is (last.total - first.total) / elapsed, +/- one count and the
 * reads' spans. Returns 0, ORM_NULL_POINTER or ORM_BAD_ARGUMENT. */
ORMLINK_API SInt8 ormFrequencyFromEvents(const OrmEvent* first, const OrmEvent* last,
                                         OrmMeasurement* result);

/* Period by timing between edges: the edge events of one line among the
 * count events at edges (event_size bytes apart; other events are skipped).
 * It takes the edges of the first edge's direction: the period is the time
 * from the first to the last of them over their number less one, +/- the
 * larger of their two polls' gaps (an edge is known to one poll interval)
 * over that number. Returns 0, ORM_NULL_POINTER or ORM_BAD_ARGUMENT (fewer
 * than two such edges, edges of several lines). */
ORMLINK_API SInt8 ormPeriodFromEdges(const OrmEvent* edges, UInt32 count, UInt32 event_size,
                                     OrmMeasurement* result);

/* Runs a watch of config (exactly one counter, no lines) for gate_ns and
 * measures the counter's frequency from its first and last reads. The watch
 * samples (ORM_WATCH_SAMPLES is added to config's flags): the gate ends at a
 * read of the counter, changed or not. A read marked ambiguous starts the
 * gate again. Returns the statuses of ormWatchOpen, ORM_BAD_ARGUMENT (not
 * one counter, lines, gate_ns 0 or below or above
 * ORM_WATCH_MAX_INTERVAL_NS), ORM_NOT_CONNECTED when the board left during
 * the gate, or ORM_TIMED_OUT when four gates and four intervals passed
 * without a gate clear of ambiguous reads. */
ORMLINK_API SInt8 ormMeasureFrequency(const OrmWatchConfig* config, int64_t gate_ns,
                                      OrmMeasurement* result);

/* Runs a watch of config (exactly one line, no counters) until it has seen
 * periods + 1 edges of one direction, or timeout_ns passed (ORM_TIMED_OUT),
 * and measures the line's period from them. Returns the statuses of
 * ormWatchOpen, ORM_BAD_ARGUMENT (not one line, counters, periods 0,
 * timeout_ns 0 or below or above ORM_WATCH_MAX_INTERVAL_NS), ORM_TIMED_OUT,
 * or ORM_NOT_CONNECTED when the board left meanwhile. */
ORMLINK_API SInt8 ormMeasurePeriod(const OrmWatchConfig* config, UInt32 periods, int64_t timeout_ns,
                                   OrmMeasurement* result);

#ifdef __cplusplus
}
#endif

#endif /* ORMLINK_EVENTS_H */

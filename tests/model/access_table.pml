/*
 * The access table's protocol, checked exhaustively: the library's lock in
 * the holder record (a word naming its holder's liveness slot and that
 * slot's generation), the phase around the semaphore, the journal, the take
 * over from an ended holder, the kernel's liveness answer (a slot lock held
 * while the process lives), the lock file of a read-write grant, and the
 * reclaiming of ended processes' grants. N processes of the library, each of
 * which may die at any step and be followed by a new process in the same
 * slot; one process of other code that knows only the semaphore and the
 * table's layout, and never dies.
 *
 * Excluded behaviour: a death inside the instructions of sem_trywait or
 * sem_post themselves (the phase is 2 only around that call), where no
 * outside observer can tell whether the call happened.
 *
 * Build with -DBREAK_GENERATION (liveness without the generation),
 * -DBREAK_COUNT (the record taken to speak for any entry of its label and
 * access type, whatever other code did to its count),
 * -DBREAK_LOCK_FILE (reclaim a read-write entry whose lock file is held),
 * -DBREAK_JOURNAL (no undo on take over) or -DBREAK_PHASE (the phase set
 * after the wait returns instead of with it): each must fail.
 */

#define N 2
#define OTHER N
#define NONE 255
#define MAX_DEATHS 2

byte sem = 1;              /* the named semaphore's value */
byte holder = NONE;        /* the library's lock: the holder's slot */
byte holder_gen;           /* and the generation it named */
byte phase = 0;            /* 0 not held, 1 held (2 is never seen: see above) */
bool alive[N];             /* slot lock held: dropped by the kernel at death */
byte gen[N];               /* the slot's generation */
byte deaths = 0;

bool cs[N + 1];            /* which live processes hold the table */

/* The table, one label: 0 free, 1 read-only, 2 read-write; its count. */
byte etype = 0;
byte ecount = 0;
byte rec[N];               /* the record: grants per slot, for the entry */
byte recgen[N];            /* the generation each slot's grants were made in */
byte rectype = 0;          /* the access type of the entry the record counts */
byte reccount = 0;         /* the entry's count as the library last left it */
/* The journal of the change being made. */
bool jused = false;
byte jtype, jcount, jrec0, jrec1, jgen0, jgen1, jrectype, jreccount;
bool juntruthful;          /* ghost: the saved record's truthfulness goes back with it */

bool lockfile = false;     /* the flock of the read-write grant */
byte lfowner = NONE;

byte held[N + 1];          /* ghost: 0 none, 1 read-only, 2 read-write grant in force */
bool untruthful = false;   /* ghost: other code released read-only leftovers since our record was written */

/* A death may come at any step, up to MAX_DEATHS in a run. */
inline may_die() {
    if
    :: deaths < MAX_DEATHS -> goto die
    :: true -> skip
    fi
}

inline save() {
    jtype = etype; jcount = ecount; jrec0 = rec[0]; jrec1 = rec[1];
    jgen0 = recgen[0]; jgen1 = recgen[1];
    jrectype = rectype; jreccount = reccount; juntruthful = untruthful; jused = true
}
inline undo() {
#ifndef BREAK_JOURNAL
    if
    :: jused -> etype = jtype; ecount = jcount; rec[0] = jrec0; rec[1] = jrec1;
                recgen[0] = jgen0; recgen[1] = jgen1;
                rectype = jrectype; reccount = jreccount; untruthful = juntruthful;
                jused = false
    :: else -> skip
    fi
#else
    jused = false
#endif
}

/* The semaphore is polled with sem_trywait; the phase is 2 only around
 * that call, so the call and the phase it leaves are one step here. */
inline take_semaphore() {
#ifndef BREAK_PHASE
    atomic { sem > 0 -> sem--; phase = 1 }
#else
    atomic { sem > 0 -> sem-- };
    may_die();
    phase = 1
#endif
}

/* The kernel's answer: has the process the holder word names ended? */
#define ENDED(s, g) (!alive[s] || gen[s] != (g))
#ifdef BREAK_GENERATION
#undef ENDED
#define ENDED(s, g) (!alive[s])
#endif

/* How many of the entry's grants may be in force, as the recovery rules
 * count them: those the record has of running processes, plus those it does
 * not know the holder of, at most the entry's count. */
#define LIVE_REC(s) ((ENDED(s, recgen[s])) -> 0 : rec[s])
#define REC_TOTAL (rec[0] + rec[1])
#define UNKNOWN ((ecount > REC_TOTAL) -> ecount - REC_TOTAL : 0)
#define POSSIBLE (LIVE_REC(0) + LIVE_REC(1) + UNKNOWN)
#define COUNTED ((POSSIBLE < ecount) -> POSSIBLE : ecount)
/* A record of another access type counts another entry, and one whose
 * count is not the entry's no longer tells whose the grants are (other code
 * changed the entry since): nothing known. */
#define SPEAKS (rectype == etype && reccount == ecount)
#ifdef BREAK_COUNT
#undef SPEAKS
#define SPEAKS (rectype == etype)
#endif
#define IN_FORCE (SPEAKS -> COUNTED : ecount)

proctype Ours(byte me) {
    bool rw;
end_idle:
    do
    :: true ->
        if :: rw = true :: rw = false fi;
        /* take the library's lock, or the place of an ended holder */
        if
        :: atomic { holder == NONE -> holder = me; holder_gen = gen[me] };
           may_die();
           take_semaphore()
        :: atomic { holder != NONE && !(holder == me && holder_gen == gen[me]) &&
                    ENDED(holder, holder_gen) ->
                    holder = me; holder_gen = gen[me] };
           if
           :: phase == 1 -> skip     /* the dead holder had it: ours now */
           :: phase == 0 -> take_semaphore()
           fi;
           undo()
        fi;
        cs[me] = true;
        may_die();
        /* the request, as the grant calls make it */
        if
        :: held[me] == 0 && rw ->
           if
           :: atomic { !lockfile -> lockfile = true; lfowner = me };
              /* an entry counting grants refuses unless all of them are of ended processes */
              if
              :: etype == 0 || ecount == 0 || (etype == 1 && IN_FORCE == 0) ||
                 (etype == 2 &&
#ifndef BREAK_LOCK_FILE
                  lfowner == me &&
#endif
                  IN_FORCE == 0) ->
                 save();
                 may_die();
                 etype = 2;
                 may_die();
                 atomic { rec[0] = 0; rec[1] = 0; rec[me] = 1; recgen[me] = gen[me]; rectype = 2;
                          reccount = 1; untruthful = false };
                 may_die();
                 ecount = 1;
                 atomic { jused = false; held[me] = 2 }
              :: else -> atomic { lockfile = false; lfowner = NONE }
              fi
           :: else -> skip  /* lock file held elsewhere: refused */
           fi
        :: held[me] == 0 && !rw ->
           if
           :: etype == 2 && !lockfile && IN_FORCE == 0 ->
              /* a read-write leftover of an ended process: reclaimed */
              save(); etype = 0; atomic { ecount = 0; rec[0] = 0; rec[1] = 0; rectype = 0; reccount = 0 }; jused = false
#ifdef BREAK_LOCK_FILE
           :: etype == 2 && lockfile && lfowner == OTHER && IN_FORCE == 0 ->
              save(); etype = 0; atomic { ecount = 0; rec[0] = 0; rec[1] = 0; rectype = 0; reccount = 0 }; jused = false
#endif
           :: else -> skip
           fi;
           if
           :: etype != 2 ->
              save();
              may_die();
              etype = 1;
              atomic {
                  if :: !SPEAKS -> rec[0] = 0; rec[1] = 0; rectype = 1 :: else -> skip fi;
                  if :: recgen[me] != gen[me] -> rec[me] = 0 :: else -> skip fi;
                  rec[me]++; recgen[me] = gen[me]; reccount = ecount + 1; untruthful = false
              };
              may_die();
              ecount++;
              atomic { jused = false; held[me] = 1 }
           :: else -> skip  /* refused */
           fi
        :: held[me] != 0 ->
           /* the release */
           save();
           may_die();
           atomic {
               if
               :: SPEAKS && rec[me] > 0 && recgen[me] == gen[me] -> rec[me]--
               :: SPEAKS && !(rec[me] > 0 && recgen[me] == gen[me]) -> skip
               :: !SPEAKS -> rec[0] = 0; rec[1] = 0
               fi;
               ecount--; reccount = ecount; untruthful = false
           };
           if
           :: ecount == 0 -> etype = 0; rec[0] = 0; rec[1] = 0; rectype = 0; reccount = 0
           :: else -> skip
           fi;
           may_die();
           atomic {
               jused = false;
               if
               :: held[me] == 2 -> lockfile = false; lfowner = NONE
               :: else -> skip
               fi;
               held[me] = 0
           }
        :: else -> skip
        fi;
        may_die();
        /* give the table back: post, then the lock */
        cs[me] = false;
        atomic { phase = 0; sem++ };
        may_die();
        holder = NONE
    od;
die:
    /* The kernel drops the slot lock and the lock file's lock; the grants
     * die with the process. A new process of ours takes the slot, with the
     * next generation. */
    atomic {
        deaths++;
        cs[me] = false;
        alive[me] = false;
        if :: lfowner == me -> lockfile = false; lfowner = NONE :: else -> skip fi;
        held[me] = 0;
        gen[me] = (gen[me] + 1) % 4;
        alive[me] = true
    };
    goto end_idle
}

/* A process of other code: the semaphore and the table's layout only, as
 * every peer knows them; read-only and read-write grants and their release,
 * and the release of leftovers (grants whose holder has ended) as peers of
 * the shared layout make it.
 *
 * Excluded behaviour: after releasing read-only leftovers of ours, other
 * code brings the entry back to exactly the label, access type and count
 * that our record counted before a process of ours changes it again: every
 * byte is then as before, and nothing tells the peer's grants from the
 * ended process's (MATCHES_RECORD below). */
#define ROUNDS 3
#define LIVE_RO ((held[0] == 1) + (held[1] == 1) + (held[OTHER] == 1))
#define MATCHES_RECORD(type, count) (untruthful && rectype == (type) && reccount == (count))
active proctype Other() {
    byte round = 0;
    do
    :: round == ROUNDS -> break
    :: round < ROUNDS -> round++;
       atomic { sem > 0 -> sem-- };
       cs[OTHER] = true;
       if
       :: held[OTHER] == 0 && etype != 2 && !MATCHES_RECORD(1, ecount + 1) ->
          etype = 1; ecount++; held[OTHER] = 1
       :: held[OTHER] == 0 && etype == 1 && ecount > LIVE_RO &&
          !(ecount > 1 && MATCHES_RECORD(1, ecount - 1)) ->
          /* a read-only leftover released, as peers do */
          ecount--; if :: ecount == 0 -> etype = 0 :: else -> skip fi; untruthful = true
       :: held[OTHER] == 0 && !lockfile ->
          lockfile = true; lfowner = OTHER;
          if
          :: ecount == 0 -> etype = 2; ecount = 1; held[OTHER] = 2
          :: else -> lockfile = false; lfowner = NONE
          fi
       :: held[OTHER] == 1 && ecount > 0 && !(ecount > 1 && MATCHES_RECORD(1, ecount - 1)) ->
          ecount--; if :: ecount == 0 -> etype = 0 :: else -> skip fi; held[OTHER] = 0
       :: held[OTHER] == 2 && etype == 2 ->
          ecount = 0; etype = 0; lockfile = false; lfowner = NONE; held[OTHER] = 0
       :: held[OTHER] == 0 && etype == 2 && !lockfile ->
          ecount = 0; etype = 0   /* a leftover released once, as peers do */
       :: else -> skip
       fi;
       cs[OTHER] = false;
       sem++
    od
}

init {
    atomic {
        alive[0] = true; alive[1] = true; gen[0] = 1; gen[1] = 1;
        run Ours(0); run Ours(1)
    }
}

/* Never two holders of the table, never a read-write grant beside another
 * grant, the semaphore never above 1. */
#define RW_ALONE(i, j) (held[i] != 2 || held[j] == 0)
active proctype Invariants() {
end_watch:
    atomic {
        !(cs[0] + cs[1] + cs[2] <= 1 && sem <= 1 &&
          RW_ALONE(0, 1) && RW_ALONE(1, 0) && RW_ALONE(0, 2) && RW_ALONE(2, 0) &&
          RW_ALONE(1, 2) && RW_ALONE(2, 1)) -> assert(false)
    }
}

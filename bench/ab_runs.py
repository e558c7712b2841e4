#!/usr/bin/env python3
# Two builds of the tool, interleaved round by round: medians of wall time (posix_spawn to
# wait4) and of the minor page faults of the run and the children it waited for, for the
# start-up and a track report on small Matroska, MP4 and transport-stream files, a Blu-ray and a
# DVD folder.
# Usage: bench/ab_runs.py BEFORE AFTER FIXTURES ROUNDS
import os,sys,time,statistics
A=sys.argv[1];B=sys.argv[2];fx=sys.argv[3];R=int(sys.argv[4])
cases=[('-i x',['-i','x'])]+[(f,['-j','-i',fx+'/'+f,'-tracks']) for f in ('mixed.mkv','tracks.mp4','late_video.ts')]+[('MyBD',['-j','-i',fx+'/MyBD','-tracks']),('MyDVD',['-j','-i',fx+'/MyDVD','-tracks'])]
res={}
dn=os.open('/dev/null',os.O_WRONLY)
def run(tool,args):
    t=time.perf_counter()
    pid=os.posix_spawn(tool,[tool]+args,os.environ,file_actions=[(os.POSIX_SPAWN_DUP2,dn,1),(os.POSIX_SPAWN_DUP2,dn,2)])
    _,st,ru=os.wait4(pid,0)
    return (time.perf_counter()-t)*1000, ru.ru_minflt
for r in range(R):
    for name,args in cases:
        for label,tool in (('before',A),('after',B)):
            w,f=run(tool,args); res.setdefault((name,label),[]).append((w,f))
for name,_ in cases:
    for label in ('before','after'):
        v=res[(name,label)]
        print(f"{name:14} {label:6} wall {statistics.median([x[0] for x in v]):6.2f} ms  faults {statistics.median([x[1] for x in v]):6.0f}")

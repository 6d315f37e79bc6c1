side=client port=15911 cmd=iperf3 -c 127.0.0.1 -p 15911 -i 1 --forceflush --bidir -t 5
exit=0

side=client port=15820 cmd=iperf3 -c 127.0.0.1 -p 15820 -i 1 --forceflush --bidir -P 2 -t 2
exit=0

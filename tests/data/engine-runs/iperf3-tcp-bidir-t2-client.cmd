side=client port=15133 cmd=iperf3 -c 127.0.0.1 -p 15133 -i 1 --forceflush --bidir -t 2
exit=0

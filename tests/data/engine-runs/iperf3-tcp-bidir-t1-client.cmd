side=client port=15257 cmd=iperf3 -c 127.0.0.1 -p 15257 -i 1 --forceflush --bidir -t 1
exit=0

side=client port=15593 cmd=iperf3 -c 127.0.0.1 -p 15593 -i 1 --forceflush -O 2 -t 2
exit=0

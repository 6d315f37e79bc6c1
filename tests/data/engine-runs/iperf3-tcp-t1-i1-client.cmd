side=client port=15781 cmd=iperf3 -c 127.0.0.1 -p 15781 -i 1 --forceflush -t 1
exit=0

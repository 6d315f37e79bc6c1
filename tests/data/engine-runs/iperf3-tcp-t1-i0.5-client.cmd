side=client port=15364 cmd=iperf3 -c 127.0.0.1 -p 15364 -i 0.5 --forceflush -t 1
exit=0

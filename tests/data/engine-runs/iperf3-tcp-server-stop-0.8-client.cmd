side=client port=15445 cmd=iperf3 -c 127.0.0.1 -p 15445 -i 1 --forceflush -t 4
exit=1

side=client port=15751 cmd=iperf3 -c 127.0.0.1 -p 15751 -i 1 --forceflush -t 5
exit=1

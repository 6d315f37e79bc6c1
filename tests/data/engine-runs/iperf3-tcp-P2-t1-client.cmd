side=client port=15526 cmd=iperf3 -c 127.0.0.1 -p 15526 -i 1 --forceflush -P 2 -t 1
exit=0
